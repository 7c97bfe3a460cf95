// Implementation of the shared test helpers.
#include "test_util.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

// Gives the test programs their files, folders and processes. Fixtures are made by a shell script
// when they are not there yet, and table text is filtered line by line. The temporary and working
// folder objects act in the constructor and undo it in the destructor. RunCommand builds on these:
// it puts the input into a temporary folder of its own, lets the shell redirect both outputs there
// and reads them back; RunNuvex goes through it.
std::string FixturePath(const std::string& rel)
{
    const std::string dir = NUVEX_FIXTURE_DIR;
    // The marker file alone decides: rel is not looked up, so a wrong name comes back as a path to
    // nothing.
    if (!fs::exists(dir + "/done")) {
        const std::string command = std::string("'") + NUVEX_FIXTURE_SCRIPT + "' '" +
                                    NUVEX_SIM_BINARY + "' '" + NUVEX_LKTABLE_BINARY + "' '" + dir +
                                    "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make the test fixtures: " + command);
    }
    return dir + "/" + rel;
}

std::string KeepConfigLines(const std::string& table,
                            const std::function<bool(const unsigned (&)[4])>& keep)
{
    std::istringstream in(table);
    std::string line, text;
    while (std::getline(in, line)) {
        const size_t hash = line.find('#');
        // Counts missing from a line stay 0: "# 3 1" reaches keep as 3 1 0 0.
        unsigned c[4] = {0, 0, 0, 0};
        if (hash != std::string::npos)
            std::istringstream(line.substr(hash + 1)) >> c[0] >> c[1] >> c[2] >> c[3];
        if (hash == std::string::npos || keep(c))
            text += line + "\n";
    }
    return text;
}

std::string DoublySegregatingOnly(const std::string& table)
{
    // Both alleles have to occur at both sites: 5 0 0 3 passes, while 5 3 0 0 fails because c[2] +
    // c[3] is 0.
    return KeepConfigLines(table, [](const unsigned(&c)[4]) {
        return c[0] + c[1] > 0 && c[2] + c[3] > 0 && c[0] + c[2] > 0 && c[1] + c[3] > 0;
    });
}

std::string SourcePath(const std::string& rel)
{
    return std::string(NUVEX_SOURCE_DIR) + "/" + rel;
}

CTempDir::CTempDir()
{
    // mkdtemp replaces the X's in place, so it needs a writable string.
    std::string templ = (fs::temp_directory_path() / "nuvex-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    m_Path = templ;
}

CTempDir::~CTempDir()
{
    std::error_code ec;
    fs::remove_all(m_Path, ec);
}

std::string CTempDir::Write(const std::string& name, const std::string& text) const
{
    std::string path = m_Path + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << text;
    return path;
}

void CTempDir::CopyDtd() const
{
    fs::copy_file(SourcePath("share/nuvex_r.dtd"), m_Path + "/nuvex_r.dtd",
                  fs::copy_options::overwrite_existing);
}

CWorkingDir::CWorkingDir(const std::string& dir)
{
    std::error_code ec;
    m_Old = fs::current_path(ec).string();
    if (!ec)
        fs::current_path(dir, ec);
    // True if the old folder could be read and the new one entered; otherwise the destructor has
    // nothing to undo.
    m_Entered = !ec;
    if (!m_Entered)
        ADD_FAILURE() << "cannot make '" << dir << "' the working folder: " << ec.message();
}

CWorkingDir::~CWorkingDir()
{
    if (!m_Entered)
        return;
    std::error_code ec;
    fs::current_path(m_Old, ec);
    if (ec)
        ADD_FAILURE() << "cannot go back to the working folder '" << m_Old << "': " << ec.message();
}

double Harmonic(unsigned n)
{
    double a = 0;
    for (unsigned i = 1; i < n; ++i)
        a += 1.0 / i;
    return a;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as the empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

SRunResult RunCommand(const std::string& command, const std::string& cwd, const std::string& input)
{
    CTempDir io;
    std::string in = io.Write("stdin", input);
    std::string out = io.Path() + "/stdout";
    std::string err = io.Path() + "/stderr";
    // The redirections bind to the last command in the line, so a pipe has to come in parentheses
    // to be captured whole.
    std::string line =
        "cd '" + cwd + "' && " + command + " <'" + in + "' >'" + out + "' 2>'" + err + "'";
    int raw = std::system(line.c_str());
    SRunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    // The outputs are read here because io removes its folder on return.
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

SRunResult RunNuvex(const std::string& args, const std::string& cwd, const std::string& input)
{
    return RunCommand(std::string("'") + NUVEX_BINARY + "' " + args, cwd, input);
}

}  // namespace testutil
