// The command-line conventions shared by the extra tools: value lists, the
// words that ask for help or the version, help and version on every
// executable, and nuvex-lktable's refusal to write a table to a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.hpp"
#include "tools/tool_args.hpp"

namespace {

/// Runs `command` through the shell in `cwd` with its standard output on a
/// new pseudo-terminal and its standard error in the file err.txt there;
/// returns the status and the terminal's text (carriage returns dropped).
testutil::SRunResult s_RunOnTerminal(const std::string& command, const std::string& cwd)
{
    testutil::SRunResult r;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    // The slave is opened before the fork, so the child inherits a working terminal and the parent
    // cannot start reading before one exists.
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    // Only standard output is a terminal; input and errors are redirected, so the tool's answer
    // can depend on its output alone. The folder stands in single quotes and must not contain one.
    const std::string line = "cd '" + cwd + "' && " + command + " 2> err.txt < /dev/null";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDOUT_FILENO);
        close(slave);
        close(master);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell cannot be started. `_exit` skips the exit handlers and
        // buffered output copied from the parent, which would otherwise run or appear twice.
        _exit(127);
    }
    close(slave);  // the master reads EIO once the child's copy is closed too
    char buf[4096];
    // The output is drained before the child is waited for: a child that fills the terminal's
    // buffer would block, and waiting first would then never end. An interrupted read is tried
    // again; end of file or another error ends the loop.
    for (;;) {
        const ssize_t k = read(master, buf, sizeof buf);
        if (k > 0)
            r.out.append(buf, size_t(k));
        else if (!(k < 0 && errno == EINTR))
            break;
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and is reported as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The terminal turns each newline into a carriage return and a newline; dropping the former
    // makes the text comparable with output captured without a terminal.
    r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
    // Read only after the wait, when the child has finished writing the file.
    r.err = testutil::ReadFile(cwd + "/err.txt");
    return r;
}

}  // namespace

// An empty item at either end, an item that is no number, or an empty text refuses the whole list;
// no shorter list is returned.
TEST(ToolArgs, ListsTakeOneValueOrSeveral)
{
    struct SCase {
        const char* text;
        std::vector<double> values;  // empty: the text is refused
    };
    const SCase cases[] = {
        {"0.5", {0.5}}, {"1,2,3", {1, 2, 3}}, {"1,", {}}, {",1", {}}, {"1,x", {}}, {"", {}},
    };
    for (const SCase& c : cases) {
        if (c.values.empty())
            EXPECT_THROW(tools::ParseList<double>("-rho", c.text, tools::ParseReal),
                         std::invalid_argument)
                << c.text;
        else
            EXPECT_EQ(tools::ParseList<double>("-rho", c.text, tools::ParseReal), c.values)
                << c.text;
    }
    // The message names the bad item and the option, not the whole list. A negative count has to
    // be refused rather than wrapped into a large unsigned number.
    EXPECT_THROW_MSG(tools::ParseList<unsigned>("-n", "4,-2", tools::ParseCount<unsigned>),
                     std::invalid_argument, "bad value '-2' for -n");
}

TEST(ToolArgs, HelpAndVersionWords)
{
    struct SCase {
        std::vector<const char*> words;  // argv after the program name
        tools::EInfoSpellings spellings;
        bool stopAtDashDash;
        tools::EInfoRequest expected;
    };
    const auto all = tools::eAllSpellings;
    const auto dash = tools::eSingleDashLong;
    // The single-dash set knows only -help and -version. The first matching word decides, so
    // -version before -h asks for the version. The scan does not know which options take a value,
    // so -h after -o still counts, and words must match exactly, including case.
    const SCase cases[] = {
        {{"-h"}, all, false, tools::eHelp},
        {{"-help"}, all, false, tools::eHelp},
        {{"--help"}, all, false, tools::eHelp},
        {{"-version"}, all, false, tools::eVersion},
        {{"--version"}, all, false, tools::eVersion},
        {{"-h"}, dash, false, tools::eNoInfo},
        {{"--help"}, dash, false, tools::eNoInfo},
        {{"--version"}, dash, false, tools::eNoInfo},
        {{"-help"}, dash, false, tools::eHelp},
        {{"-version"}, dash, false, tools::eVersion},
        {{"-n", "4", "-version", "-h"}, all, false, tools::eVersion},
        {{"-o", "-h"}, all, false, tools::eHelp},
        {{"--", "-help"}, dash, true, tools::eNoInfo},
        {{"--", "-help"}, dash, false, tools::eHelp},
        {{"-hh", "help", "-Help", "-v"}, all, false, tools::eNoInfo},
        {{}, all, false, tools::eNoInfo},
    };
    for (const SCase& c : cases) {
        std::vector<const char*> argv = {"tool"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::string what;
        for (const char* word : c.words)
            what += std::string(word) + " ";
        what += c.spellings == all ? "(all spellings" : "(single-dash long";
        what += c.stopAtDashDash ? ", stop at --)" : ")";
        EXPECT_EQ(
            tools::ScanInfoRequest(int(argv.size()), argv.data(), c.spellings, c.stopAtDashDash),
            c.expected)
            << what;
        // A row with one word also fits the function that judges a single word, so both must agree
        // on it.
        if (c.words.size() == 1) {
            EXPECT_EQ(tools::InfoRequest(c.words[0], c.spellings), c.expected) << what;
        }
    }
}

// Help and version must succeed with nothing on standard error, for each executable and each
// spelling listed.
TEST(ToolArgs, EveryToolAnswersHelpAndVersion)
{
    const std::pair<const char*, const char*> tools[] = {
        {"nuvex-sim", NUVEX_SIM_BINARY},
        {"nuvex-lktable", NUVEX_LKTABLE_BINARY},
        {"nuvex-bam2xml", NUVEX_BAM2XML_BINARY},
    };
    for (const auto& tool : tools) {
        for (const char* flag : {"-h", "-help", "--help"}) {
            const testutil::SRunResult r =
                testutil::RunCommand(std::string(tool.second) + " " + flag);
            EXPECT_EQ(r.status, 0) << tool.first << " " << flag;
            // Searching backwards from position 0 can match only at the start, so this tests that
            // the output begins with the usage line of the right tool.
            EXPECT_EQ(r.out.rfind(std::string("Usage: ") + tool.first, 0), 0u)
                << tool.first << " " << flag << ": " << r.out;
            EXPECT_EQ(r.err, "") << tool.first << " " << flag;
        }
        for (const char* flag : {"-version", "--version"}) {
            const testutil::SRunResult r =
                testutil::RunCommand(std::string(tool.second) + " " + flag);
            EXPECT_EQ(r.status, 0) << tool.first << " " << flag;
            EXPECT_EQ(r.out, std::string(tool.first) + " " + NUVEX_VERSION + "\n")
                << tool.first << " " << flag;
        }
    }
}

// Without options on a terminal the tool prints its usage and succeeds; with options but no output
// file it prints the same usage, explains itself on standard error and fails.
TEST(ToolArgs, LkTableShowsItsUsageOnATerminal)
{
    testutil::CTempDir dir;
    const std::string exe = NUVEX_LKTABLE_BINARY;
    // The usage captured without a terminal is the reference for both terminal runs.
    const std::string usage = testutil::RunCommand(exe + " -h").out;
    ASSERT_FALSE(usage.empty());

    const testutil::SRunResult bare = s_RunOnTerminal(exe, dir.Path());
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.out, usage);
    EXPECT_EQ(bare.err, "");

    const testutil::SRunResult given = s_RunOnTerminal(exe + " -n 4", dir.Path());
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(given.out, usage);
    EXPECT_EQ(given.err,
              "nuvex-lktable: standard output is a terminal; give -o <file> or "
              "redirect the output\n");

    // With -o the terminal does not matter.
    const testutil::SRunResult file =
        s_RunOnTerminal(exe + " -n 3 -npts 3 -reps 50 -o t.txt", dir.Path());
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, "");
    // `file_size` throws if the file does not exist, so a missing table fails the test as an empty
    // one does.
    EXPECT_TRUE(std::filesystem::file_size(dir.Path() + "/t.txt") > 0);
}
