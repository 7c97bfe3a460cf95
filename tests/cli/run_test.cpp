// Whole runs of the real binary on a generated data set (30 simulated
// chromosomes, a table for 20 chromosomes, both made by the project's tools):
// the shape of every kind of output, standard input, the spectrum-distribution
// file and each error of the run with its exact message.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "test_util.hpp"

namespace {

const char* const kTable = "tables/lk_n20_t0.01.txt";
const std::string kBanner = "Exception in NUVEX:\n\t";
// A window of the generated sample whose likelihood peaks inside the rho grid,
// where the simplex and the refined grid agree; its pairs lie far enough
// apart for the top of the grid to fall beyond the table (45 grid points).
const std::string kWindow = " -start 1000 -stop 1950";

std::string TinyDir()
{
    return testutil::FixturePath("tiny");
}

std::string TablePath()
{
    return testutil::FixturePath(kTable);
}

std::string BaseArgs()
{
    return "-i reads.xml -lk '" + TablePath() + "'";
}

testutil::SRunResult RunTiny(const std::string& extra, const std::string& input = "")
{
    return testutil::RunNuvex(BaseArgs() + " " + extra, TinyDir(), input);
}

// A folder with 16 chromosomes, each one read over positions 1..80, and 15
// sites 5 positions apart whose alleles are the parities of the chromosome
// number's bits under masks 1..15: every pair of sites shows the four
// haplotypes 4 times each, no linkage at all, so the likelihood rises up to
// the largest rho. All pairs lie within 75 positions, close enough for all
// 50 grid rho values to stay within the table.
const testutil::CTempDir& RisingDir()
{
    static const std::unique_ptr<testutil::CTempDir> dir = [] {
        auto d = std::make_unique<testutil::CTempDir>();
        std::string xml =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\">\n"
            "<Contig>\n";
        for (unsigned c = 0; c < 16; ++c) {
            std::string bases(80, 'A');
            for (unsigned mask = 1; mask < 16; ++mask)
                if (__builtin_popcount(c & mask) % 2)
                    bases[5 * mask] = 'C';
            xml += "<Chr><Read start=\"1\"><Bases>" + bases + "</Bases><Quals>" +
                   std::string(80, 'I') + "</Quals></Read></Chr>\n";
        }
        d->Write("reads.xml", xml + "</Contig>\n");
        d->CopyDtd();
        return d;
    }();
    return *dir;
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
    struct SCase {
        const char* name;
        std::string args;
        size_t gridLines;
        bool thetaFromTable;
        bool infinite;  // rho reported as "inf"; run on the unlinked sample
    };
    const std::vector<SCase> cases = {
        {"default", kWindow, 0, true, false},
        {"surface", "-surface" + kWindow, 0, true, false},
        {"surface with grid cut short", "-surface -gridout" + kWindow, 45, true, false},
        {"joint estimate", "-joint-est" + kWindow, 0, false, false},
        {"crossover", "-model crossover" + kWindow, 0, true, false},
        {"trusted observations", "-trust-obs" + kWindow, 0, true, false},
        {"given theta", "-theta 0.02" + kWindow, 0, false, false},
        {"rising, default", "", 0, true, true},
        {"rising, surface with grid", "-surface -gridout", 50, true, true},
    };
    for (const SCase& c : cases) {
        const testutil::SRunResult r =
            c.infinite ? testutil::RunNuvex(BaseArgs() + " " + c.args, RisingDir().Path())
                       : RunTiny(c.args);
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
    // The simplex stops at a size of 1e-4 and the cubic only approximates
    // the surface between grid points: a few percent apart at most.
    const double kAgreement = 0.05;
    for (const std::string& args : {"-model gc" + kWindow, "-model crossover" + kWindow}) {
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
    const std::string reads = testutil::ReadFile(TinyDir() + "/reads.xml");
    const testutil::SRunResult file = RunTiny(kWindow);
    const testutil::SRunResult stdinRun =
        testutil::RunNuvex("-i - -lk '" + TablePath() + "'" + kWindow, TinyDir(), reads);
    ASSERT_EQ(0, file.status) << file.err;
    EXPECT_EQ(0, stdinRun.status) << stdinRun.err;
    EXPECT_EQ(file.out, stdinRun.out);
}

TEST(Run, SavedSpectrumGivesTheComputedEstimate)
{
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
    ASSERT_EQ(951u, lines.size());
    EXPECT_EQ("1000\t", lines.front().substr(0, 5));
    EXPECT_EQ("1950\t", lines.back().substr(0, 5));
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

// Writes `parts` to `path` as one gzip member each (several members, as bgzip
// writes them, when there are several parts).
bool WriteGzip(const std::string& path, const std::vector<std::string>& parts)
{
    bool ok = true;
    for (size_t i = 0; i < parts.size(); ++i) {
        gzFile out = gzopen(path.c_str(), i == 0 ? "wb" : "ab");
        if (!out)
            return false;
        ok = ok && gzwrite(out, parts[i].data(), unsigned(parts[i].size())) == int(parts[i].size());
        ok = gzclose(out) == Z_OK && ok;
    }
    return ok;
}

TEST(Run, CompressedTablesGiveThePlainOutput)
{
    testutil::CTempDir tmp;
    const std::string text = testutil::ReadFile(TablePath());
    const std::string gz = tmp.Path() + "/table.txt.gz";
    const std::string bgz = tmp.Path() + "/table.bgz";
    ASSERT_TRUE(WriteGzip(gz, {text}));
    const size_t half = text.find('\n', text.size() / 2) + 1;
    ASSERT_TRUE(WriteGzip(bgz, {text.substr(0, half), text.substr(half)}));
    const testutil::SRunResult plain = RunTiny(kWindow);
    ASSERT_EQ(0, plain.status) << plain.err;
    for (const std::string& table : {gz, bgz}) {
        const testutil::SRunResult r =
            testutil::RunNuvex("-i reads.xml -lk '" + table + "'" + kWindow, TinyDir());
        EXPECT_EQ(0, r.status) << table << "\n" << r.err;
        EXPECT_EQ(plain.out, r.out) << table;
    }
}

// A bootstrap alone picks its block length from the window (tiny: 2000
// positions, read pairs of about 400) and says so; a given one is kept.
TEST(Run, BootstrapBlockLengthComesFromTheWindow)
{
    const std::string args = "-i reads.xml -lk '" +
                             testutil::FixturePath("tables/lk_n20_t0.01.txt") + "' -surface -ci 50";
    const testutil::SRunResult chosen = testutil::RunNuvex(args, TinyDir());
    ASSERT_EQ(0, chosen.status) << chosen.err;
    EXPECT_NE(std::string::npos,
              chosen.err.find("Note: the interval resamples blocks of 1000 positions, chosen from "
                              "the window (-ci-block sets it).\n"))
        << chosen.err;
    const testutil::SRunResult given = testutil::RunNuvex(args + " -ci-block 1000", TinyDir());
    ASSERT_EQ(0, given.status) << given.err;
    EXPECT_EQ(chosen.out, given.out);
    EXPECT_EQ(std::string::npos, given.err.find("chosen from the window")) << given.err;
}

// Simulates a sample into `dir` with nuvex-sim `args` (and -o .).
void Simulate(const testutil::CTempDir& dir, const std::string& args)
{
    const testutil::SRunResult sim = testutil::RunCommand(
        std::string("'") + NUVEX_SIM_BINARY + "' " + args + " -o .", dir.Path());
    ASSERT_EQ(0, sim.status) << sim.err;
}

// `nuvex -surface -model crossover` and `extra` on a sample simulated into
// `dir` without recombination, whose likelihood peaks at the grid's lowest rho.
testutil::SRunResult RunWithoutRecombination(const testutil::CTempDir& dir,
                                             const std::string& extra)
{
    Simulate(dir, "-n 60 -L 1500 -rho 0 -theta 0.01 -max-depth 10 -seed 1");
    return testutil::RunNuvex("-i reads.xml -lk '" +
                                  testutil::SourcePath("example/lk_n20_t0.01.txt") +
                                  "' -surface -model crossover" + extra,
                              dir.Path());
}

// A sample without recombination: the likelihood peaks at the grid's lowest
// rho, and the run says that its estimate is a bound.
TEST(Run, PeakAtTheLowestGridRhoIsFlagged)
{
    testutil::CTempDir dir;
    const testutil::SRunResult r = RunWithoutRecombination(dir, "");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("0.01\t0\t0\t500\n", r.out);
    EXPECT_EQ(
        "Warning: the likelihood is highest at the grid's lowest rho (0.000455941) and "
        "still rising towards it: rho lies at or below that value, so read the estimate "
        "and its interval as upper bounds.\n",
        r.err);
}

// The model-based interval: seeded, the same for every thread count, named
// on the "ci95:" line and in the tsv columns; the block bootstrap names itself too.
TEST(Run, ModelIntervalIsSeededAndNamed)
{
    const std::string args = "-surface -ci 8 -ci-method model -seed 3" + kWindow;
    const testutil::SRunResult one = RunTiny(args + " -threads 1");
    ASSERT_EQ(0, one.status) << one.err;
    const testutil::SRunResult two = RunTiny(args + " -threads 2");
    EXPECT_EQ(one.out, two.out);
    const std::vector<std::string> lines = Split(one.out, '\n');
    ASSERT_EQ(2u, lines.size()) << one.out;
    EXPECT_EQ(RunTiny("-surface" + kWindow).out, lines[0] + "\n");
    const std::vector<std::string> ci = Split(lines[1], '\t');
    ASSERT_EQ(4u, ci.size()) << lines[1];
    EXPECT_EQ("ci95:", ci[0]);
    EXPECT_EQ("model", ci[3]);
    EXPECT_LE(std::stod(ci[1]), std::stod(ci[2]));

    const testutil::SRunResult tsv = RunTiny(args + " -out-format tsv");
    const std::vector<std::string> rows = Split(tsv.out, '\n');
    ASSERT_EQ(2u, rows.size()) << tsv.out;
    EXPECT_EQ("theta\trho\tgrowth_rate\ttract_length\tci_low\tci_high\tci_method", rows[0]);
    EXPECT_EQ(lines[0] + "\t" + ci[1] + "\t" + ci[2] + "\tmodel", rows[1]);

    const testutil::SRunResult block = RunTiny("-surface -ci 8" + kWindow);
    EXPECT_EQ("block", Split(Split(block.out, '\n')[1], '\t')[3]) << block.out;

    // Without -surface the interval is read from a grid pass made for it,
    // around the simplex's estimate.
    const testutil::SRunResult simplex = RunTiny("-ci 8 -ci-method model -seed 3" + kWindow);
    ASSERT_EQ(0, simplex.status) << simplex.err;
    const std::vector<std::string> plain = Split(simplex.out, '\n');
    ASSERT_EQ(2u, plain.size()) << simplex.out;
    const std::vector<std::string> around = Split(plain[1], '\t');
    ASSERT_EQ(4u, around.size()) << plain[1];
    EXPECT_EQ("model", around[3]);
    const double rho = std::stod(Split(plain[0], '\t')[1]);
    EXPECT_LT(std::stod(around[1]), rho);
    EXPECT_GT(std::stod(around[2]), rho);
}

// An estimate at the grid's lowest rho gets an interval from 0 to a finite
// bound, found by test inversion over the grid.
TEST(Run, ModelIntervalAtTheLowestRhoIsABound)
{
    testutil::CTempDir dir;
    const testutil::SRunResult r = RunWithoutRecombination(dir, " -ci 4 -ci-method model");
    ASSERT_EQ(0, r.status) << r.err;
    const std::vector<std::string> lines = Split(r.out, '\n');
    ASSERT_EQ(2u, lines.size()) << r.out;
    EXPECT_EQ("0.01\t0\t0\t500", lines[0]);
    const std::vector<std::string> ci = Split(lines[1], '\t');
    ASSERT_EQ(4u, ci.size()) << lines[1];
    EXPECT_EQ("0", ci[1]);
    EXPECT_TRUE(std::isfinite(std::stod(ci[2]))) << lines[1];
    EXPECT_LT(0, std::stod(ci[2]));
    EXPECT_EQ("model-inversion", ci[3]);
}

// A sample at depth 60 per position against the table of 20 chromosomes:
// nearly every pair is deeper than the table. Split into groups, the reads
// give an estimate within a factor of 2 of the truth; dropped, the few pairs
// left put it at the bottom of the search.
TEST(Run, DeepSampleEstimatesNearTheTruthOnlyWhenSplit)
{
    testutil::CTempDir dir;
    ASSERT_NO_FATAL_FAILURE(
        Simulate(dir, "-depth 60 -L 2000 -rho 0.01 -theta 0.01 -model crossover -seed 2"));
    const std::string args = "-i reads.xml -lk '" +
                             testutil::FixturePath("tables/lk_n20_t0.01.txt") +
                             "' -model crossover -threads 2";
    const double truth = 0.01;
    for (const char* rule : {"split", "drop"}) {
        const testutil::SRunResult r =
            testutil::RunNuvex(args + " -deep-pairs " + rule, dir.Path());
        ASSERT_EQ(0, r.status) << rule << "\n" << r.err;
        const std::vector<std::string> fields = Split(Split(r.out, '\n').back(), '\t');
        ASSERT_EQ(4u, fields.size()) << r.out;
        const double rho = std::stod(fields[1]);
        const bool near = rho > truth / 2 && rho < truth * 2;
        EXPECT_EQ(std::string(rule) == "split", near) << rule << ": rho " << rho;
    }
}

// The same sample and table with the default rule: the deep pairs are split
// into groups, the same for every thread count and with everything spilled.
TEST(Run, DeepPairsAreSplitAndCountedAtTheEnd)
{
    const std::string args =
        "-i reads.xml -lk '" + testutil::FixturePath("tables/lk_n8_t0.01.txt") + "'" + kWindow;
    const testutil::SRunResult r = testutil::RunNuvex(args + " -threads 1", TinyDir());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(IsResultLine(Split(r.out, '\n').back())) << r.out;
    EXPECT_EQ(
        "Note: 12283 of 130226 site pairs were deeper than 8 chromosomes and were split "
        "into 17249 groups of at most 8; the deepest pair covers 11 chromosomes.\n",
        r.err);
    for (const char* other : {" -threads 2", " -threads 2 -mem-budget 0"}) {
        const testutil::SRunResult o = testutil::RunNuvex(args + other, TinyDir());
        EXPECT_EQ(r.out, o.out) << other;
        EXPECT_EQ(r.err, o.err) << other;
    }
    const testutil::SRunResult f = testutil::RunNuvex(args + " -max-depth-ratio 2", TinyDir());
    ASSERT_EQ(0, f.status) << f.err;
    EXPECT_EQ(0u, f.err.find("Note: 26 of 951 covered positions hold more than 2 times the "
                             "window's median depth (3 calls) and were left out.\n"))
        << f.err;
}

TEST(Run, PairsDroppedForDepthAreCountedAtTheEnd)
{
    // The sample has up to 11 chromosomes over a pair; the table has 8.
    const testutil::SRunResult r =
        testutil::RunNuvex("-i reads.xml -deep-pairs drop -lk '" +
                               testutil::FixturePath("tables/lk_n8_t0.01.txt") + "'" + kWindow,
                           TinyDir());
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(IsResultLine(Split(r.out, '\n').back())) << r.out;
    EXPECT_EQ(
        "Warning: data depth exceeds the maximum depth in the likelihood table at least "
        "once.\n"
        "Warning: 12812 of 130755 site pairs were dropped as deeper than the likelihood "
        "table (8 chromosomes); the deepest pair covers 11 chromosomes.\n",
        r.err);
}

TEST(Run, TsvOutputNamesItsColumns)
{
    const testutil::SRunResult text = RunTiny(kWindow);
    const testutil::SRunResult tsv = RunTiny("-out-format tsv" + kWindow);
    ASSERT_EQ(0, tsv.status) << tsv.err;
    EXPECT_EQ("theta\trho\tgrowth_rate\ttract_length\n" + text.out, tsv.out);

    const testutil::SRunResult gridText = RunTiny("-surface -gridout" + kWindow);
    const testutil::SRunResult gridTsv = RunTiny("-surface -gridout -out-format tsv" + kWindow);
    ASSERT_EQ(0, gridTsv.status) << gridTsv.err;
    // The same numbers: each "ll: " line becomes a "grid" row, the result the
    // "estimate" row.
    std::string expected = "kind\tlog_likelihood\ttheta\trho\tgrowth_rate\ttract_length\n";
    const std::vector<std::string> lines = Split(gridText.out, '\n');
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        expected += "grid\t" + lines[i].substr(4) + "\n";
    expected += "estimate\tNA\t" + lines.back() + "\n";
    EXPECT_EQ(expected, gridTsv.out);
}

// The call filters reach the model: on the whole sample, a value other than
// the default moves the estimate, and the default given explicitly prints
// what the plain run prints.
TEST(Run, CallFilterOptionsReachTheEstimate)
{
    struct SCase {
        const char* option;
        const char* byDefault;
        const char* other;
    };
    const SCase cases[] = {
        {"-small", "1e-4", "0.1"},  // patterns under a tenth of the best are left out
        {"-maxbad", "5", "0"},      // no call below -bad-q is kept
        {"-bad-q", "20", "40"},     // nearly every call counts as bad
    };
    const testutil::SRunResult plain = RunTiny("");
    ASSERT_EQ(0, plain.status) << plain.err;
    ASSERT_FALSE(plain.out.empty());
    for (const SCase& c : cases) {
        const std::string same = std::string(c.option) + " " + c.byDefault;
        const std::string other = std::string(c.option) + " " + c.other;
        const testutil::SRunResult r = RunTiny(same);
        EXPECT_EQ(plain.out, r.out) << same << "\n" << r.err;
        const testutil::SRunResult changed = RunTiny(other);
        ASSERT_EQ(0, changed.status) << other << "\n" << changed.err;
        EXPECT_NE(plain.out, changed.out) << other;
    }
}

TEST(Run, ErrorsEndTheRunWithTheirMessage)
{
    testutil::CTempDir tmp;
    const std::string table = TablePath();
    const std::string hudson = tmp.Write("hudson.txt", HudsonTable());
    const std::string noDir = tmp.Path() + "/no/such/dir/fs.txt";
    const std::string doubly = tmp.Write(
        "doubly.txt", testutil::DoublySegregatingOnly(
                          testutil::ReadFile(testutil::FixturePath("tables/lk_n8_t0.01.txt"))));
    const std::string whole = tmp.Path() + "/whole.gz";
    ASSERT_TRUE(WriteGzip(whole, {testutil::ReadFile(table)}));
    const std::string zipped = testutil::ReadFile(whole);
    const std::string truncated = tmp.Write("truncated.gz", zipped.substr(0, zipped.size() / 2));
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
        {"unconvertible small", BaseArgs() + " -small tiny",
         "Error converting 'tiny': expected a number"},
        {"unconvertible theta", BaseArgs() + " -theta abc",
         "Error converting 'abc': expected a number"},
        {"window beside the reads", BaseArgs() + " -start 5000 -stop 6000",
         "Invalid window: the window (positions 5000 to 6000) lies outside the reads "
         "(positions 107 to 1951)"},
        {"unknown output format", BaseArgs() + " -out-format csv",
         "Unknown output format (csv): expected text or tsv"},
        {"doubly segregating table", "-i reads.xml -lk '" + doubly + "'",
         "Failed to load probs using any known format:\n"
         "LoadHudson: likelihood file does not conform to Hudson format.\n"
         "missed cache: 7.1.0.0.0.0.0.0\n"
         "The table lacks the configurations in which one site is monomorphic; make a complete "
         "table with nuvex-lktable, e.g. nuvex-lktable -n 8 -theta 0.01 -o lk_n8_t0.01.txt"},
        {"truncated compressed table", "-i reads.xml -lk '" + truncated + "'",
         "Cannot read input file '" + truncated + "': the compressed data end early"},
        {"unconvertible start", BaseArgs() + " -start 1e3",
         "Error converting '1e3': expected a whole number"},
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
