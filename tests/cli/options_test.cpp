// Option table, parser and value conversion, in process.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "cli/options.hpp"
#include "test_util.hpp"

namespace {

// Checks the option code without starting the binary, in the order a command line uses it: text
// converted to numbers, the table of options with their defaults, and the parser that fills that
// table. Values stay text in the table, and ConvertValue turns them into a double or an int
// separately. Faults surface as std::runtime_error with exact wording, while warnings go to
// standard error, which the parser tests capture.
TEST(ConvertValue, RealForm)
{
    struct SCase {
        const char* text;
        bool ok;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A leading blank is accepted and a trailing one is not, so the number must reach the end of
    // the text. Infinity is accepted only as lower-case inf, and hexadecimal is refused.
    const std::vector<SCase> cases = {
        {"inf", true, inf}, {"1e-4", true, 1e-4}, {" 12", true, 12},  {"-3.5", true, -3.5},
        {"12 ", false, 0},  {"", false, 0},       {"0x10", false, 0}, {"1e-4x", false, 0},
        {"Inf", false, 0},  {"  ", false, 0},
    };
    for (const SCase& c : cases) {
        double out = 0;
        if (c.ok) {
            // The value comes back twice, as the return value and through the reference, and both
            // must match exactly.
            EXPECT_EQ(c.value, ConvertValue(c.text, out)) << "text '" << c.text << "'";
            EXPECT_EQ(c.value, out);
        } else {
            EXPECT_THROW_MSG(ConvertValue(c.text, out), std::runtime_error,
                             std::string("Error converting '") + c.text + "': expected a number");
        }
    }
}

TEST(ConvertValue, IntegerForm)
{
    struct SCase {
        const char* text;
        bool ok;
        int value;
    };
    // 2147483647 is the largest 32-bit int; one more must be an error and not wrap around. 1e3 and
    // 3.0 have whole values but are refused for their form.
    const std::vector<SCase> cases = {
        {" 12", true, 12},        {"-5", true, -5},  {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"12 ", false, 0}, {"", false, 0},
        {"0x10", false, 0},       {"inf", false, 0}, {"1e3", false, 0},
        {"3.0", false, 0},
    };
    for (const SCase& c : cases) {
        int out = 0;
        if (c.ok) {
            EXPECT_EQ(c.value, ConvertValue(c.text, out)) << "text '" << c.text << "'";
        } else {
            EXPECT_THROW_MSG(
                ConvertValue(c.text, out), std::runtime_error,
                std::string("Error converting '") + c.text + "': expected a whole number");
        }
    }
}

TEST(OptionTable, OptionsWithDefaults)
{
    TOptionMap t = BuildOptionTable();
    EXPECT_TRUE(t["i"].m_Required);
    EXPECT_TRUE(t["lk"].m_Required);
    EXPECT_TRUE(t["version"].m_SatisfiesRequired);
    EXPECT_EQ("gc", t["model"].m_Value);
    // Defaults are compared as text, exactly as the usage prints them: 1e-4, not 0.0001.
    EXPECT_EQ("1e-4", t["small"].m_Value);
    EXPECT_EQ("5", t["maxbad"].m_Value);
    EXPECT_EQ("20", t["bad-q"].m_Value);
    EXPECT_EQ("10", t["mindist"].m_Value);
    EXPECT_EQ("1", t["site-incr"].m_Value);
    // Without a default, theta can be told apart from a theta that was given.
    EXPECT_FALSE(t["theta"].m_HasValue);
    EXPECT_EQ("0", t["ci"].m_Value);
    EXPECT_EQ("5000", t["ci-block"].m_Value);
    EXPECT_EQ("block", t["ci-method"].m_Value);
    EXPECT_EQ("1", t["seed"].m_Value);
    for (const char* name : {"windows", "window-step", "first-stop", "curves-out"})
        EXPECT_FALSE(t[name].m_HasValue) << name;
    EXPECT_EQ(0, t["gridout"].m_NumValues);
    EXPECT_EQ(0, t["help"].m_NumValues);
    EXPECT_TRUE(t["help"].m_SatisfiesRequired);
    EXPECT_EQ("text", t["out-format"].m_Value);
}

TEST(ParseCommandLine, ValuesAndFlags)
{
    struct SCase {
        std::vector<const char*> args;
        const char* option;
        bool given;
        const char* value;
    };
    // With two words after -theta the last one wins, and without a warning. -model with nothing
    // after it counts as given and keeps gc. A flag is marked as given but holds empty text.
    const std::vector<SCase> cases = {
        {{"nuvex", "-i", "-", "-lk", "t"}, "i", true, "-"},
        {{"nuvex", "-i", "a", "-lk", "t", "-theta", "1", "2"}, "theta", true, "2"},
        {{"nuvex", "-i", "a", "-lk", "t", "-model"}, "model", true, "gc"},
        {{"nuvex", "-i", "a", "-lk", "t", "-gridout"}, "gridout", true, ""},
        {{"nuvex", "-version"}, "i", false, ""},
    };
    for (const SCase& c : cases) {
        // The parser writes into the table, so each case starts from a new one.
        TOptionMap t = BuildOptionTable();
        testing::internal::CaptureStderr();
        ParseCommandLine(static_cast<int>(c.args.size()), c.args.data(), t, kUsageBanner);
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.given, t[c.option].m_HasValue) << c.option;
        EXPECT_EQ(c.value, t[c.option].m_Value) << c.option;
    }
}

TEST(ParseCommandLine, ErrorTextIsCollectedInOrder)
{
    // Neither -theta nor -start takes the dashed word after it as its value. The missing required
    // options are reported last, once all words have been read.
    const char* args[] = {"nuvex", "-bogus", "-theta", "-start", "-5", "stray"};
    TOptionMap t = BuildOptionTable();
    testing::internal::CaptureStderr();
    EXPECT_THROW_MSG(ParseCommandLine(6, args, t, kUsageBanner), std::runtime_error,
                     "* unknown option '-bogus'\n"
                     "\t* option '-theta' is missing required parameter.\n"
                     "\t* option '-start' is missing required parameter.\n"
                     "\t* unknown option '-5'\n"
                     "\t* missing required options: i, lk.\n");
    std::string err = testing::internal::GetCapturedStderr();
    // The stray word is no fault, so it is absent from the exception text and looked for on
    // standard error, among whatever else is printed there.
    EXPECT_NE(std::string::npos,
              err.find("Warning:\n\t* unknown argument on command line 'stray'\n\n"));
}

}  // namespace
