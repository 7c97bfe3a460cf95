// Whole runs of the real binary on the tiny simulated data set: the shape of
// every kind of output, standard input, the spectrum-distribution file and
// each error of the run with its exact message.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

const char* const kTable = "tables/lk_full_n20_t0.01.txt";
const char* const kReads = "data/tiny/reads.xml";
const std::string kBanner = "Exception in NUVEX:\n\t";
// A window of the tiny assembly that keeps each run under a second and whose
// likelihood peaks inside the rho grid.
const std::string kWindow = " -start 1100 -stop 1500";
// Windows whose likelihood still rises at the top of the grid; pairs in the
// shorter one lie close enough for all 50 grid rho values to stay within the
// table, while the longer windows lose the top of the grid.
const std::string kRisingWindow = " -start 700 -stop 1100";
const std::string kShortRisingWindow = " -start 800 -stop 950";

std::string TinyDir()
{
    return testutil::SharedPath("data/tiny");
}

std::string BaseArgs()
{
    return "-i reads.xml -lk '" + testutil::SharedPath(kTable) + "'";
}

testutil::SRunResult RunTiny(const std::string& extra, const std::string& input = "")
{
    return testutil::RunNuvex(BaseArgs() + " " + extra, TinyDir(), input);
}

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// The four values of a result line "theta\trho\tgrowth\ttract\n".
std::vector<double> ResultValues(const std::string& line)
{
    std::vector<double> values;
    for (const std::string& field : Split(line, '\t'))
        values.push_back(field == "inf" ? INFINITY : std::stod(field));
    return values;
}

bool IsNumber(const std::string& text)
{
    if (text.empty() || text == "inf")
        return text == "inf";
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size();
}

// "theta\trho\t0\t500" with numbers (or "inf") for theta and rho.
bool IsResultLine(const std::string& line)
{
    const std::vector<std::string> f = Split(line, '\t');
    return f.size() == 4 && IsNumber(f[0]) && IsNumber(f[1]) && f[2] == "0" && f[3] == "500";
}

// "ll: <fixed, 5 decimals>\t0.01\t<rho>\t0\t500".
bool IsGridLine(const std::string& line)
{
    const size_t tab = line.find('\t');
    if (line.compare(0, 4, "ll: ") != 0 || tab == std::string::npos)
        return false;
    const std::string ll = line.substr(4, tab - 4);
    const size_t dot = ll.find('.');
    return IsNumber(ll) && dot != std::string::npos && ll.size() - dot - 1 == 5 &&
           line.compare(tab, 6, "\t0.01\t") == 0 && IsResultLine(line.substr(tab + 1));
}

TEST(Run, OutputShapes)
{
    NUVEX_REQUIRE_SHARED(kTable);
    NUVEX_REQUIRE_SHARED(kReads);
    struct SCase {
        const char* name;
        std::string args;
        size_t gridLines;
        bool thetaFromTable;
        bool infinite;  // rho reported as "inf"
    };
    const std::vector<SCase> cases = {
        {"default", kWindow, 0, true, false},
        {"surface", "-surface" + kWindow, 0, true, false},
        {"surface with grid cut short", "-surface -gridout" + kWindow, 45, true, false},
        {"joint estimate", "-joint-est" + kWindow, 0, false, false},
        {"crossover", "-model crossover" + kWindow, 0, true, false},
        {"trusted observations", "-trust-obs" + kWindow, 0, true, false},
        {"given theta", "-theta 0.02" + kWindow, 0, false, false},
        {"rising, default", kRisingWindow, 0, true, true},
        {"rising, surface with grid", "-surface -gridout" + kShortRisingWindow, 50, true, true},
    };
    for (const SCase& c : cases) {
        const testutil::SRunResult r = RunTiny(c.args);
        ASSERT_EQ(0, r.status) << c.name << "\n" << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("Exception")) << c.name;
        ASSERT_FALSE(r.out.empty()) << c.name;
        EXPECT_EQ('\n', r.out.back()) << c.name;
        const std::vector<std::string> lines = Split(r.out, '\n');
        ASSERT_EQ(c.gridLines + 1, lines.size()) << c.name << "\n" << r.out;
        for (size_t i = 0; i < c.gridLines; ++i)
            EXPECT_TRUE(IsGridLine(lines[i])) << c.name << ": " << lines[i];
        EXPECT_TRUE(IsResultLine(lines.back())) << c.name << ": " << lines.back();
        const std::vector<double> v = ResultValues(lines.back());
        if (c.thetaFromTable)
            EXPECT_EQ(0.01, v[0]) << c.name;
        else
            EXPECT_NE(0.01, v[0]) << c.name;
        EXPECT_GT(v[1], 0) << c.name;
        EXPECT_EQ(c.infinite, std::isinf(v[1])) << c.name << ": " << lines.back();
    }
}

TEST(Run, GridOutputKeepsPrecisionFive)
{
    NUVEX_REQUIRE_SHARED(kTable);
    NUVEX_REQUIRE_SHARED(kReads);
    const testutil::SRunResult grid = RunTiny("-surface -gridout" + kWindow);
    const testutil::SRunResult plain = RunTiny("-surface" + kWindow);
    ASSERT_EQ(0, grid.status) << grid.err;
    ASSERT_EQ(0, plain.status) << plain.err;
    const std::string last = Split(grid.out, '\n').back();
    std::ostringstream five;
    five.precision(5);
    five << ResultValues(plain.out)[1];
    EXPECT_EQ(five.str(), Split(last, '\t')[1]);
}

TEST(Run, DefaultEstimateAgreesWithRefinedGrid)
{
    NUVEX_REQUIRE_SHARED(kTable);
    NUVEX_REQUIRE_SHARED(kReads);
    // The simplex stops at a size of 1e-4 and the cubic only approximates
    // the surface between grid points: a few percent apart at most.
    const double kAgreement = 0.05;
    for (const std::string& args : {std::string("-model gc -start 500 -stop 1500"), "-model crossover" + kWindow}) {
        const testutil::SRunResult simplex = RunTiny(args);
        const testutil::SRunResult grid = RunTiny("-surface " + args);
        ASSERT_EQ(0, simplex.status) << simplex.err;
        ASSERT_EQ(0, grid.status) << grid.err;
        const double a = ResultValues(simplex.out)[1];
        const double b = ResultValues(grid.out)[1];
        EXPECT_NEAR(a, b, kAgreement * b) << args << ": simplex " << a << ", grid " << b;
    }
}

TEST(Run, StandardInputGivesTheSameResult)
{
    NUVEX_REQUIRE_SHARED(kTable);
    NUVEX_REQUIRE_SHARED(kReads);
    const std::string reads = testutil::ReadFile(testutil::SharedPath(kReads));
    const testutil::SRunResult file = RunTiny(kWindow);
    const testutil::SRunResult stdinRun = testutil::RunNuvex(
        "-i - -lk '" + testutil::SharedPath(kTable) + "'" + kWindow, TinyDir(), reads);
    ASSERT_EQ(0, file.status) << file.err;
    EXPECT_EQ(0, stdinRun.status) << stdinRun.err;
    EXPECT_EQ(file.out, stdinRun.out);
}

TEST(Run, SavedSpectrumGivesTheComputedEstimate)
{
    NUVEX_REQUIRE_SHARED(kTable);
    NUVEX_REQUIRE_SHARED(kReads);
    // Saved values carry 6 significant digits.
    const double kRoundingTol = 1e-4;
    testutil::CTempDir tmp;
    const std::string saved = tmp.Path() + "/fs.txt";
    const std::string both = tmp.Path() + "/both.txt";
    const std::string args = "-joint-est" + kWindow;

    const testutil::SRunResult computed = RunTiny(args);
    const testutil::SRunResult save = RunTiny(args + " -fs-save '" + saved + "'");
    const testutil::SRunResult load = RunTiny(args + " -fs-load '" + saved + "'");
    const testutil::SRunResult saveLoad =
        RunTiny(args + " -fs-save '" + both + "' -fs-load '" + both + "'");
    for (const auto* r : {&computed, &save, &load, &saveLoad})
        ASSERT_EQ(0, r->status) << r->err;
    EXPECT_EQ(computed.out, save.out);
    const double theta = ResultValues(computed.out)[0];
    EXPECT_NEAR(theta, ResultValues(load.out)[0], kRoundingTol * theta);
    EXPECT_NEAR(theta, ResultValues(saveLoad.out)[0], kRoundingTol * theta);

    const std::vector<std::string> lines = Split(testutil::ReadFile(saved), '\n');
    ASSERT_EQ(401u, lines.size());
    EXPECT_EQ("1100\t", lines.front().substr(0, 5));
    EXPECT_EQ("1500\t", lines.back().substr(0, 5));
    EXPECT_EQ(' ', lines.back().back());
}

// A complete Hudson-layout table for 2 chromosomes on the rho grid 0, 1;
// the layout records no theta.
std::string HudsonTable()
{
    std::ostringstream text;
    text << "1 2 2 0 1\n";
    for (unsigned f1 = 0; f1 <= 2; ++f1) {
        for (unsigned f2 = 0; f2 <= 2; ++f2) {
            text << "freq: " << f1 << ' ' << f2 << '\n';
            const unsigned lo = f1 + f2 > 2 ? f1 + f2 - 2 : 0;
            for (int rho = 0; rho < 2; ++rho) {
                text << "rho: " << rho;
                for (unsigned e11 = lo; e11 <= std::min(f1, f2); ++e11)
                    text << " 0.05";
                text << '\n';
            }
        }
    }
    return text.str();
}

TEST(Run, ErrorsEndTheRunWithTheirMessage)
{
    NUVEX_REQUIRE_SHARED(kTable);
    NUVEX_REQUIRE_SHARED(kReads);
    testutil::CTempDir tmp;
    const std::string table = testutil::SharedPath(kTable);
    const std::string hudson = tmp.Write("hudson.txt", HudsonTable());
    const std::string noDir = tmp.Path() + "/no/such/dir/fs.txt";
    struct SCase {
        const char* name;
        std::string args;
        std::string message;
    };
    const std::vector<SCase> cases = {
        {"missing table", "-i reads.xml -lk nofile.txt", "Cannot open input file 'nofile.txt'"},
        {"missing reads", "-i noreads.xml -lk '" + table + "'",
         "Cannot open input file 'noreads.xml'"},
        {"unknown model", BaseArgs() + " -model hotspot",
         "Unknown recombination model parameter (hotspot)"},
        {"mindist 0", BaseArgs() + " -mindist 0",
         "Invalid minimum distance (-mindist 0): it must be at least 1"},
        {"site-incr 0", BaseArgs() + " -site-incr 0",
         "Invalid site increment (-site-incr 0): it must be at least 1"},
        {"unconvertible small", BaseArgs() + " -small tiny", "Error converting 'tiny': expected a number"},
        {"unconvertible start", BaseArgs() + " -start 1e3", "Error converting '1e3': expected a whole number"},
        {"theta above 1", BaseArgs() + " -theta 2",
         "Invalid theta (2): it must lie between 0 and 1"},
        {"table without theta", "-i reads.xml -lk '" + hudson + "'",
         "The likelihood table '" + hudson + "' records no theta: give one with -theta"},
        {"unwritable spectrum file", BaseArgs() + kWindow + " -fs-save '" + noDir + "'",
         "Cannot open output file '" + noDir + "'"},
        {"missing spectrum file", BaseArgs() + kWindow + " -fs-load nofile.fs",
         "Cannot open input file 'nofile.fs'"},
    };
    for (const SCase& c : cases) {
        const testutil::SRunResult r = testutil::RunNuvex(c.args, TinyDir());
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ("", r.out) << c.name;
        EXPECT_EQ(kBanner + c.message + "\n", r.err) << c.name;
    }
}

}  // namespace
