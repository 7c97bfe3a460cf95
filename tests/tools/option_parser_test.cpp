// The option parser of the extra tools (tools/option_parser.hpp): each case
// a command line and what it gives - the fields set, a help or version
// request, or the exact error text.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/option_parser.hpp"

namespace {

/// What `words` (argv after the program name) give with a parser of four
/// options: -n (a count), -x (a real), -o (a text) and the flag -v.
std::string s_Outcome(const std::vector<const char*>& words, tools::ETrailingUnknown trailing,
                      bool positional)
{
    unsigned n = 0;
    double x = 0;
    std::string o;
    bool v = false;
    std::string taken;
    const tools::COptionParser parser({tools::CountOption("-n", n), tools::RealOption("-x", x),
                                       tools::TextOption("-o", o), tools::FlagOption("-v", v)},
                                      trailing,
                                      positional
                                          ? [&](const std::string& word) { taken += word + ";"; }
                                          : std::function<void(const std::string&)>());
    std::vector<const char*> argv = {"tool"};
    argv.insert(argv.end(), words.begin(), words.end());
    try {
        switch (parser.Parse(int(argv.size()), argv.data())) {
            case tools::eHelp:
                return "help";
            case tools::eVersion:
                return "version";
            case tools::eNoInfo:
                break;
        }
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    std::ostringstream out;
    out << "n=" << n << " x=" << x << " o=" << o << " v=" << v << " taken=" << taken;
    return out.str();
}

}  // namespace

TEST(OptionParser, ReadsTheTable)
{
    struct SCase {
        std::vector<const char*> words;
        tools::ETrailingUnknown trailing;
        bool positional;  // whether the tool takes positional arguments
        const char* expected;
    };
    const auto unknown = tools::eUnknownOption;
    const auto missing = tools::eMissingValue;
    const SCase cases[] = {
        {{}, unknown, false, "n=0 x=0 o= v=0 taken="},
        // A value option takes the next word, whatever it is; a flag takes none.
        {{"-n", "4", "-v", "-x", "0.5", "-o", "-h"}, unknown, false, "n=4 x=0.5 o=-h v=1 taken="},
        {{"-v", "-v", "-n", "3", "-n", "5"}, missing, false, "n=5 x=0 o= v=1 taken="},
        {{"-v"}, missing, false, "n=0 x=0 o= v=1 taken="},
        // Help and version in an option's place stop the reading, wherever they stand.
        {{"-h"}, unknown, false, "help"},
        {{"-n", "4", "-version", "-h"}, unknown, false, "version"},
        {{"--help", "-bogus"}, missing, true, "help"},
        {{"a", "--version"}, missing, true, "version"},
        // Errors are met in order.
        {{"-n", "x", "-h"}, unknown, false, "bad value 'x' for -n"},
        {{"-n", "-1"}, unknown, false, "bad value '-1' for -n"},
        {{"-x", "inf"}, missing, false, "bad value 'inf' for -x"},
        {{"-bogus", "1", "-h"}, unknown, false, "unknown option '-bogus'"},
        {{"-bogus", "1"}, missing, false, "unknown option '-bogus'"},
        {{"-n"}, unknown, false, "missing value for -n"},
        {{"-v", "-o"}, missing, true, "missing value for -o"},
        // An unknown word that stands last.
        {{"-bogus"}, unknown, false, "unknown option '-bogus'"},
        {{"-bogus"}, missing, false, "missing value for -bogus"},
        {{"file"}, unknown, false, "unknown option 'file'"},
        {{"file"}, missing, false, "unexpected argument 'file'"},
        {{"-"}, missing, false, "unexpected argument '-'"},
        {{"file", "-n", "2"}, missing, false, "unknown option 'file'"},
        // Positional arguments: every word that does not look like an option.
        {{"a", "-", "-n", "2", "b"}, unknown, true, "n=2 x=0 o= v=0 taken=a;-;b;"},
        {{"--", "a"}, missing, true, "unknown option '--'"},
    };
    for (const SCase& c : cases) {
        std::string what;
        for (const char* word : c.words)
            what += std::string(word) + " ";
        what += c.trailing == unknown ? "(unknown option last" : "(missing value last";
        what += c.positional ? ", positional)" : ")";
        EXPECT_EQ(s_Outcome(c.words, c.trailing, c.positional), c.expected) << what;
    }
}
