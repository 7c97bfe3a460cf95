// Checks of nuvex-lktable: the genealogy simulation, the configuration
// orbits, the normalisation and symmetry of the estimated table, its file
// layout, and its agreement with an exact peer table.
#include <gtest/gtest.h>

#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "common/gz_input_stream.hpp"
#include "test_util.hpp"
#include "tools/lktable/lk_table_builder.hpp"
#include "twolocus/two_locus_probs.hpp"

namespace {

/// The orbit's smallest image under relabelling and site swap: a key that
/// identifies a configuration in any table, whichever representative it lists.
std::array<unsigned, 4> OrbitKey(std::array<unsigned, 4> c)
{
    // The counts come in the order 00, 01, 10, 11. Images 0 to 3 swap the alleles at neither site,
    // the first, the second and both; images 4 to 7 repeat them with 01 and 10 exchanged, which is
    // the site swap. The smallest is taken in lexicographic order: {3, 1, 2, 0} and its swap {3,
    // 2, 1, 0} both give {0, 1, 2, 3}.
    std::array<std::array<unsigned, 4>, 8> im;
    im[0] = c;
    im[1] = {c[2], c[3], c[0], c[1]};
    im[2] = {c[1], c[0], c[3], c[2]};
    im[3] = {c[3], c[2], c[1], c[0]};
    for (int t = 0; t < 4; ++t)
        im[4 + t] = {im[t][0], im[t][2], im[t][1], im[t][3]};
    return *std::min_element(im.begin(), im.end());
}

// A table read back from text. `values` finds a configuration by orbit whichever member the file
// names, with one number per grid point in column order, while `listed` keeps the file's own
// choice of member and its order.
struct SParsedTable {
    std::vector<std::string> header;  // the lines before the first data line
    std::map<std::array<unsigned, 4>, std::vector<double>> values;
    std::vector<std::array<unsigned, 4>> listed;  // as listed
};

SParsedTable ParseTable(std::istream& in)
{
    SParsedTable t;
    std::string line;
    while (std::getline(in, line)) {
        // A data line is known by having both a '#' and a ':'. Such lines carry the four counts
        // between the two marks and the values after the colon.
        const size_t hash = line.find('#'), colon = line.find(':');
        if (hash == std::string::npos || colon == std::string::npos) {
            // Lines without both marks count as header only until the first data line; later ones
            // are dropped.
            if (t.values.empty())
                t.header.push_back(line);
            continue;
        }
        std::istringstream counts(line.substr(hash + 1, colon - hash - 1));
        std::array<unsigned, 4> c{};
        counts >> c[0] >> c[1] >> c[2] >> c[3];
        std::istringstream vals(line.substr(colon + 1));
        std::vector<double> v;
        // Extraction fails at the end of the line or at the first word that is not a number, which
        // ends the loop, so a short row shows up as a short vector and not as an error.
        for (double x; vals >> x;)
            v.push_back(x);
        t.listed.push_back(c);
        // A second line of the same orbit would replace the first one's values here but still add
        // to `listed`, so the two sizes agree only if no orbit is repeated.
        t.values[OrbitKey(c)] = v;
    }
    return t;
}

SLkTableOptions SmallOptions()
{
    // Eleven points over 0..20 give a grid step of 2, which the header check of the writer test
    // relies on. Six haplotypes leave room for the configuration {3, 1, 1, 1} that other tests
    // look up.
    SLkTableOptions o;
    o.m_N = 6;
    o.m_RhoMax = 20;
    o.m_Points = 11;
    o.m_Reps = 4000;
    o.m_Seed = 3;
    return o;
}

}  // namespace

TEST(TwoLocusCoalescent, TreeLengthsAndNoRecombinationAtRhoZero)
{
    // Mean total length of a coalescent tree is 2 a_n; over 20000 trees its
    // standard error is below 1% for n = 10.
    const double kTolerance = 0.03;
    const unsigned n = 10;
    CTwoLocusCoalescent coal(n);
    CRandom rng(uint64_t(7));
    STwoLocusGenealogy g;
    // Each site on its own follows the ordinary coalescent whatever the recombination rate, so
    // both rates are held to the same mean length. For n = 10, a_n = 1 + 1/2 + ... + 1/9 = 2.829
    // and the mean is 5.658.
    for (double rho : {0.0, 5.0}) {
        double lenA = 0, lenB = 0;
        unsigned recs = 0, differ = 0;
        const int reps = 20000;
        for (int r = 0; r < reps; ++r) {
            coal.Simulate(rho, rng, g);
            // A binary tree with n leaves has 2n - 1 nodes, and each except the root has a branch
            // above it: 18 for n = 10.
            ASSERT_EQ(g.m_TreeA.size(), 2 * n - 2);
            ASSERT_EQ(g.m_TreeB.size(), 2 * n - 2);
            lenA += g.m_LengthA;
            lenB += g.m_LengthB;
            recs += g.m_Recombinations;
            // The comparison is exact on purpose: without recombination both sites share one tree,
            // so their lengths must be the same double and not merely close.
            differ += g.m_LengthA != g.m_LengthB;
        }
        EXPECT_NEAR(lenA / reps / (2 * testutil::Harmonic(n)), 1.0, kTolerance) << "rho " << rho;
        EXPECT_NEAR(lenB / reps / (2 * testutil::Harmonic(n)), 1.0, kTolerance) << "rho " << rho;
        if (rho == 0) {
            EXPECT_EQ(recs, 0u);
            EXPECT_EQ(differ, 0u);
        } else {
            EXPECT_GT(differ, 0u);
        }
    }
}

TEST(ConfigOrbits, OneLinePerOrbitWithASegregatingSite)
{
    // Line counts of the reference tables of the same layout.
    const struct {
        unsigned n;
        size_t lines;
    } kCases[] = {{2, 2}, {8, 28}, {20, 255}, {50, 3106}};
    for (const auto& c : kCases) {
        // For n = 2 the orbits are those of {2, 0, 0, 0}, {1, 1, 0, 0} and {1, 0, 0, 1}, with 4, 4
        // and 2 members. The first has no segregating site and gets no line, which leaves the 2
        // lines expected.
        const CConfigOrbits orbits(c.n);
        EXPECT_EQ(orbits.Representatives().size(), c.lines) << "n " << c.n;
        EXPECT_EQ(orbits.Count(), c.lines + 1) << "n " << c.n;  // plus both-monomorphic
        size_t labelled = 0;
        for (uint32_t o = 0; o < orbits.Count(); ++o)
            labelled += orbits.Size(o);
        // The number of ways to split n into four ordered counts, 165 for n = 8. Equality shows
        // that the orbits cover each labelled configuration once. The cast makes the whole product
        // size_t.
        EXPECT_EQ(labelled, size_t(c.n + 3) * (c.n + 2) * (c.n + 1) / 6) << "n " << c.n;
        EXPECT_EQ(orbits.Size(orbits.BothMonomorphic()), 4u);
        // Relabellings and the site swap share an orbit.
        EXPECT_EQ(orbits.Of(c.n - 3, 1, 2, 0), orbits.Of(2, 0, c.n - 3, 1)) << "n " << c.n;
        EXPECT_EQ(orbits.Of(c.n - 3, 1, 2, 0), orbits.Of(c.n - 3, 2, 1, 0)) << "n " << c.n;
    }
}

TEST(LkTableBuilder, OrbitsSumToOneAndFourHaplotypesNeedRecombination)
{
    // The estimate is self-normalised: only rounding separates the sum from 1.
    const double kSumTolerance = 1e-12;
    const SLkTableOptions opts = SmallOptions();
    const CLkTableBuilder builder(opts);
    const SLkTable t = builder.Run();
    const CConfigOrbits& orbits = builder.Orbits();
    ASSERT_EQ(t.m_Rho.size(), opts.m_Points);
    EXPECT_EQ(t.m_Rho.front(), 0.0);
    EXPECT_EQ(t.m_Rho.back(), opts.m_RhoMax);
    // Two mutations on one shared tree give at most three haplotypes, so seeing all four takes
    // recombination between the sites.
    const uint32_t fourHap = orbits.Of(3, 1, 1, 1);
    for (size_t k = 0; k < t.m_Rho.size(); ++k) {
        double sum = 0;
        for (double p : t.m_OrbitProb[k])
            sum += p;
        EXPECT_NEAR(sum, 1.0, kSumTolerance) << "rho " << t.m_Rho[k];
        // With a theta of 0.01 a site segregates with probability of about theta * a_n = 0.01 *
        // 2.283 for n = 6, so roughly 95% of the mass lies where neither site does.
        EXPECT_GT(t.m_OrbitProb[k][orbits.BothMonomorphic()], 0.9) << "rho " << t.m_Rho[k];
        // At rho 0 no genealogy may contribute at all, hence the test for an exact zero in the
        // estimate itself. The floor is seen only in the written table.
        if (k == 0) {
            EXPECT_EQ(t.m_OrbitProb[k][fourHap], 0.0);
        } else {
            EXPECT_GT(t.m_OrbitProb[k][fourHap], 0.0) << "rho " << t.m_Rho[k];
        }
    }
}

TEST(LkTableBuilder, ProgressCountsUpToTheTotal)
{
    SLkTableOptions opts = SmallOptions();
    opts.m_Reps = 30000;
    opts.m_Threads = 2;
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // The callback appends to a plain vector without a lock, so it relies on Run making its calls
    // one at a time even with two threads.
    const SLkTable t = CLkTableBuilder(opts).Run(
        [&calls](uint64_t done, uint64_t total) { calls.emplace_back(done, total); });
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::make_pair(uint64_t(30000), uint64_t(30000)), calls.back());
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_LE(calls[i - 1].first, calls[i].first) << "call " << i;
    // Reporting progress must not disturb the estimate: a run without a callback gives the same
    // doubles.
    EXPECT_EQ(CLkTableBuilder(opts).Run().m_OrbitProb, t.m_OrbitProb);
}

TEST(LkTableBuilder, DeterministicForSeedWhateverTheThreads)
{
    // Several chunks of genealogies, the last one short.
    SLkTableOptions opts = SmallOptions();
    opts.m_Reps = 30000;
    const SLkTable a = CLkTableBuilder(opts).Run();
    // Equality is bit for bit. Floating-point addition depends on its order, so the way partial
    // sums are combined must not vary with the number of threads or with which one finishes first.
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        opts.m_Threads = threads;
        EXPECT_EQ(CLkTableBuilder(opts).Run().m_OrbitProb, a.m_OrbitProb) << threads << " threads";
    }
    opts.m_Seed = 4;
    // Guards against a seed that is ignored, in which case the equalities above would hold
    // trivially. The thread count is still 8 here, which the loop has shown to be irrelevant.
    EXPECT_NE(CLkTableBuilder(opts).Run().m_OrbitProb, a.m_OrbitProb);
}

TEST(LkTableBuilder, FineGridIsFineNearZeroAndEndsAtRhoMax)
{
    // The values are compared as exact doubles, so a grid built by adding up steps would fail: 0.1
    // + 0.05 is not the double written 0.15.
    const std::vector<double> g = FineRhoGrid(100);
    ASSERT_EQ(g.size(), 67u);
    EXPECT_EQ(
        std::vector<double>(g.begin(), g.begin() + 12),
        (std::vector<double>{0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55}));
    EXPECT_EQ(g.back(), 100);
    // Past 0.55 the grid grows by about a tenth per step; the tolerance admits ratios from 1.04 to
    // 1.16, which leaves room for rounded values and a last step fitted to the maximum.
    for (size_t k = 12; k < g.size(); ++k)
        EXPECT_NEAR(g[k] / g[k - 1], 1.1, 0.06) << g[k - 1] << " " << g[k];
    EXPECT_EQ(FineRhoGrid(0.2), (std::vector<double>{0, 0.05, 0.1, 0.15, 0.2}));
    EXPECT_TRUE(IsEvenGrid({0, 2.5, 5, 7.5, 10}));
    EXPECT_FALSE(IsEvenGrid(g));
}

TEST(LkTableBuilder, RejectsOptionsOutOfRange)
{
    struct SCase {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(SLkTableOptions&);
    };
    const SCase kCases[] = {
        {"n 1", [](SLkTableOptions& o) { o.m_N = 1; }},
        {"n 256", [](SLkTableOptions& o) { o.m_N = 256; }},
        {"theta 0", [](SLkTableOptions& o) { o.m_Theta = 0; }},
        {"theta 1.5", [](SLkTableOptions& o) { o.m_Theta = 1.5; }},
        {"rhomax 0", [](SLkTableOptions& o) { o.m_RhoMax = 0; }},
        {"npts 1", [](SLkTableOptions& o) { o.m_Points = 1; }},
        {"reps 0", [](SLkTableOptions& o) { o.m_Reps = 0; }},
        {"threads 0", [](SLkTableOptions& o) { o.m_Threads = 0; }},
        {"grid not from 0",
         [](SLkTableOptions& o) {
             o.m_Grid = {0.5, 1};
         }},
        {"grid of one value", [](SLkTableOptions& o) { o.m_Grid = {0}; }},
        {"grid falling",
         [](SLkTableOptions& o) {
             o.m_Grid = {0, 2, 1};
         }},
    };
    for (const SCase& c : kCases) {
        // Each case starts from fresh defaults and spoils one field, so a case cannot throw
        // because of an earlier one.
        SLkTableOptions o;
        c.set(o);
        EXPECT_THROW(CheckLkTableOptions(o), std::invalid_argument) << c.what;
    }
}

TEST(LkTableWriter, McVeanLayoutWithFloorAndMultinomialTerm)
{
    const SLkTableOptions opts = SmallOptions();
    const CLkTableBuilder builder(opts);
    const SLkTable t = builder.Run();
    std::stringstream out;
    WriteLkTable(t, builder.Orbits(), out);
    const SParsedTable parsed = ParseTable(out);

    // Stops the test before the fixed header indices below could run past the end.
    ASSERT_GE(parsed.header.size(), 5u);
    EXPECT_EQ(parsed.header[0], "6 " + std::to_string(builder.Orbits().Representatives().size()));
    EXPECT_EQ(parsed.header[1], "1 0.0100");
    EXPECT_EQ(parsed.header[2], "11 20.0000");
    EXPECT_EQ(parsed.header[4].substr(0, 50), "Type    00  01  10  11 Rho      0.000      2.000  ");
    ASSERT_EQ(parsed.listed.size(), builder.Orbits().Representatives().size());
    EXPECT_EQ(parsed.listed[0], (std::array<unsigned, 4>{5, 1, 0, 0}));

    // Summing P = e^x * multinomial over every labelled configuration, plus
    // the both-monomorphic orbit, gives 1 (to the printed precision).
    const double kPrintedTolerance = 1e-5;
    for (size_t k = 0; k < t.m_Rho.size(); ++k) {
        // The both-monomorphic orbit has no line in the file, so its share comes from the
        // builder's table.
        double sum = t.m_OrbitProb[k][builder.Orbits().BothMonomorphic()];
        for (const auto& c : parsed.listed) {
            const double lnMulti = gsl_sf_lnfact(6) - gsl_sf_lnfact(c[0]) - gsl_sf_lnfact(c[1]) -
                                   gsl_sf_lnfact(c[2]) - gsl_sf_lnfact(c[3]);
            const uint32_t o = builder.Orbits().Of(c[0], c[1], c[2], c[3]);
            // A printed value is the log probability of one ordered sample. The multinomial term
            // turns it into that of the configuration, and the orbit size counts its labelled
            // images: {5, 1, 0, 0} has 6 orderings and 8 images, so its e^x counts 48 times.
            sum += std::exp(parsed.values.at(OrbitKey(c))[k] + lnMulti) * builder.Orbits().Size(o);
        }
        EXPECT_NEAR(sum, 1.0, kPrintedTolerance) << "rho " << t.m_Rho[k];
    }
    // A configuration of four haplotypes sits on the floor at rho 0.
    const double lnFloor = std::log(kLkTableFloor);
    // ln(6! / 3!) = ln 120, the other three factorials being 1. The floor applies to the
    // probability of the configuration, and the multinomial term is taken off afterwards, so the
    // printed value lies below the log of the floor.
    const double lnMulti = gsl_sf_lnfact(6) - gsl_sf_lnfact(3);
    EXPECT_NEAR(parsed.values.at(OrbitKey({3, 1, 1, 1}))[0], lnFloor - lnMulti, 1e-6);
}

TEST(LkTableBuilder, AgreesWithAnIndependentReference)
{
    // The reference is a five times longer run from another seed, so the two
    // tables share no genealogy; entries below e^-60 are noise-dominated and
    // left out.
    const double kMedianLimit = 0.05, kP95Limit = 0.2, kIgnoreBelow = -60;
    SLkTableOptions opts;
    opts.m_N = 8;
    opts.m_Reps = 200000;
    const CLkTableBuilder builder(opts);
    std::stringstream ours;
    // Both tables pass through the writer and the parser, so what is compared is the printed log
    // values.
    WriteLkTable(builder.Run(), builder.Orbits(), ours);
    SLkTableOptions refOpts = opts;
    refOpts.m_Reps = 1000000;
    refOpts.m_Seed = opts.m_Seed + 1;
    const CLkTableBuilder refBuilder(refOpts);
    std::stringstream reference;
    WriteLkTable(refBuilder.Run(), refBuilder.Orbits(), reference);
    const SParsedTable mine = ParseTable(ours), peer = ParseTable(reference);
    std::vector<double> diffs;
    for (const auto& e : peer.values) {
        const auto it = mine.values.find(e.first);
        ASSERT_NE(it, mine.values.end());
        ASSERT_EQ(it->second.size(), e.second.size());
        for (size_t k = 0; k < e.second.size(); ++k)
            if (e.second[k] > kIgnoreBelow && it->second[k] > kIgnoreBelow)
                diffs.push_back(std::fabs(e.second[k] - it->second[k]));
    }
    // Makes sure that the cut-off has not emptied the sample, which the quantiles below index
    // directly.
    ASSERT_GT(diffs.size(), 2000u);
    std::sort(diffs.begin(), diffs.end());
    // Multiplying before dividing keeps the integer index exact enough: 2800 differences would
    // give index 2660.
    const double median = diffs[diffs.size() / 2], p95 = diffs[diffs.size() * 95 / 100];
    // Differences of logs are relative errors: 0.05 is about 5% in probability, and 0.2 about 22%.
    EXPECT_LE(median, kMedianLimit);
    EXPECT_LE(p95, kP95Limit);
}

TEST(LkTableTool, WritesFileAndReportsBadOptions)
{
    testutil::CTempDir dir;
    const std::string exe = NUVEX_LKTABLE_BINARY;
    const testutil::SRunResult ok =
        testutil::RunCommand(exe + " -n 4 -reps 500 -npts 5 -rhomax 8 -o t.txt", dir.Path());
    ASSERT_EQ(ok.status, 0) << ok.err;
    std::ifstream in(dir.Path() + "/t.txt");
    const SParsedTable t = ParseTable(in);
    EXPECT_EQ(t.header[2], "5 8.0000");
    EXPECT_EQ(t.listed.size(), CConfigOrbits(4).Representatives().size());
    for (const auto& e : t.values)
        EXPECT_EQ(e.second.size(), 5u);

    const struct {
        const char* args;
        const char* message;
    } kBad[] = {
        {" -n 300", "nuvex-lktable: -n must lie in 2..255, not 300\n"},
        {" -theta abc", "nuvex-lktable: bad value 'abc' for -theta\n"},
        {" -reps", "nuvex-lktable: missing value for -reps\n"},
        {" -x 1", "nuvex-lktable: unknown option '-x'\n"},
    };
    for (const auto& b : kBad) {
        const testutil::SRunResult r = testutil::RunCommand(exe + b.args, dir.Path());
        EXPECT_EQ(r.status, 1) << b.args;
        // Only the start of the error output is compared, so the tool may print more after the
        // message.
        EXPECT_EQ(r.err.substr(0, std::string(b.message).size()), b.message) << b.args;
    }
}

namespace {

/// Sum of the probabilities of all configurations of depth d at grid point k;
/// a stored key other than its site swap stands for both.
double DepthSum(C2LocusProbs& probs, unsigned d, size_t k)
{
    double sum = 0;
    // A configuration with equal 01 and 10 counts is its own site swap and counts once: {4, 1, 1,
    // 0} once, {3, 1, 2, 0} twice. No multinomial term is added, so the stored logs must already
    // be those of whole configurations.
    for (const auto& e : probs.DepthProbs(d).Map())
        sum += std::exp(e.second[k]) * (e.first[e01] != e.first[e10] ? 2 : 1);
    return sum;
}

}  // namespace

TEST(LkTableLoad, LoaderAcceptsTablesThatSumToOne)
{
    // Values are printed with six decimals (McVean) or six significant digits
    // (Hudson): relative error up to 5e-6 each.
    const double kPrintedTolerance = 1e-5;
    const SLkTableOptions opts = SmallOptions();
    const CLkTableBuilder builder(opts);
    std::stringstream generated;
    WriteLkTable(builder.Run(), builder.Orbits(), generated);
    std::ifstream example(testutil::SourcePath("example/lk_n20_t0.01.txt"));
    ASSERT_TRUE(example.good());
    // A grid that is not even, through the tool: the Hudson layout with the
    // table's theta recorded.
    testutil::CTempDir dir;
    const testutil::SRunResult fine =
        testutil::RunCommand(std::string(NUVEX_LKTABLE_BINARY) +
                                 " -n 7 -theta 0.02 -grid fine -rhomax 20 -reps 4000 -o fine.txt",
                             dir.Path());
    ASSERT_EQ(fine.status, 0) << fine.err;
    std::ifstream fineIn(dir.Path() + "/fine.txt");
    CGzInputStream shipped20(testutil::SourcePath("share/tables/lk_n20_t0.01.txt.gz"));
    CGzInputStream shipped50(testutil::SourcePath("share/tables/lk_n50_t0.01.txt.gz"));
    ASSERT_TRUE(shipped20.good() && shipped50.good());

    const struct {
        const char* what;
        // Not owned: the streams declared above must outlive the loop, and each is consumed by the
        // one loader built on it.
        std::istream* in;
        unsigned n;
        std::vector<double> grid;
        double theta;
    } kCases[] = {
        {"generated n 6", &generated, 6, CLkTableBuilder(opts).Grid(), 0.01},
        {"example n 20", &example, 20, CLkTableBuilder(SLkTableOptions()).Grid(), 0.01},
        {"fine grid n 7", &fineIn, 7, FineRhoGrid(20), 0.02},
        {"shipped n 20", &shipped20, 20, FineRhoGrid(100), 0.01},
        {"shipped n 50", &shipped50, 50, FineRhoGrid(100), 0.01},
    };
    for (const auto& c : kCases) {
        C2LocusProbs probs(*c.in);
        const size_t points = c.grid.size();
        ASSERT_EQ(probs.GetMaxDepth(), c.n) << c.what;
        // Exact equality again: the rho values read from the text must be the same doubles as
        // those the grid functions compute.
        ASSERT_EQ(probs.GetRhoValues(), c.grid) << c.what;
        EXPECT_TRUE(probs.HasTheta()) << c.what;
        EXPECT_EQ(probs.GetTheta(), c.theta) << c.what;
        // The listed configurations are of n haplotypes, so depth n - 2 checks that the
        // probabilities at a smaller sample size are normalised too.
        for (unsigned d : {c.n, c.n - 2})
            for (size_t k = 0; k < points; ++k)
                EXPECT_NEAR(DepthSum(probs, d, k), 1.0, kPrintedTolerance)
                    << c.what << ", depth " << d << ", rho " << probs.GetRhoValues()[k];
        // The loader's completion leaves the both-monomorphic mass positive.
        const double lp = probs.DepthProbs(c.n).Find(Make2LocusConfig(c.n, 0, 0, 0))[0];
        // The orbit's mass, above 0.9, is shared equally by its four labelled configurations, and
        // this is one of them: its log must exceed ln 0.225, about -1.49.
        EXPECT_GT(lp, std::log(0.9 / 4)) << c.what;
    }
}
