// Checks of nuvex-sim: the haplotype simulation against the coalescent's
// expectations, the reads, and the files it writes.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <tuple>

#include "data/assembly_xml.hpp"
#include "test_util.hpp"
#include "sim/ancestry_sim.hpp"
#include "sim/read_sim.hpp"
#include "tools/sim/sim_options.hpp"

namespace {

/// One read as loaded: start, bases and q-scores.
typedef std::tuple<uint32_t, std::vector<ENuc>, std::vector<uint16_t>> TReadData;

/// The reads of every chromosome of the document `file` in folder `dir`
/// (which holds the DTD), chromosomes sorted so that the order in which
/// they were written does not matter.
std::vector<std::vector<TReadData>> s_LoadReads(const std::string& dir, const std::string& file)
{
    CAssm assm;
    {
        // The document names its DTD by a relative path, so it has to be loaded from inside its
        // folder. The inner block keeps the change of folder to the loading alone.
        testutil::CWorkingDir cwd(dir);
        std::ifstream in(file);
        try {
            LoadAssembly(assm, in);
        } catch (const std::exception& e) {
            // A fatal assertion cannot be used in a function that returns a value. The failure is
            // recorded and the function goes on with what was loaded.
            ADD_FAILURE() << dir << "/" << file << " does not load: " << e.what();
        }
    }
    std::vector<std::vector<TReadData>> chrs;
    for (const auto& chr : assm.m_Chrs) {
        // A chromosome gets its entry even when it has no reads, so an empty result means a
        // document without chromosomes.
        chrs.emplace_back();
        for (const CRead& r : chr->m_Reads)
            chrs.back().emplace_back(r.m_Start, r.m_Bases, r.m_Quals);
    }
    // Only the chromosomes are sorted. The reads inside each keep their order, so two documents
    // that list a chromosome's reads differently do not compare equal.
    std::sort(chrs.begin(), chrs.end());
    return chrs;
}

/// A sample of n chromosomes over `length` positions, with its sequences.
struct SSample {
    SAncestry m_Anc;
    // Drawn for m_Anc, so the two belong together and are passed to SimulateReads together.
    SSequences m_Seqs;
};

// Leaves the rates at their defaults. Both steps draw from rng and move it on, so reads drawn
// later with the same rng depend on this call coming first.
SSample s_Sample(unsigned n, uint32_t length, CSimRandom& rng)
{
    SAncestryOptions o;
    o.m_N = n;
    o.m_Length = length;
    SSample s;
    s.m_Anc = SimulateAncestry(o, rng);
    s.m_Seqs = DrawSequences(s.m_Anc, rng);
    return s;
}

// Runs nuvex-sim in cwd, so a relative folder given with -o is created there.
testutil::SRunResult s_Sim(const std::string& args, const std::string& cwd)
{
    return testutil::RunCommand(std::string(NUVEX_SIM_BINARY) + " " + args, cwd);
}

}  // namespace

// Compares the mean number of mutations with the coalescent's expectation, with and without
// recombination. Recombination changes the spread of that number between replicates but not its
// mean, so one formula serves both rates.
TEST(AncestrySim, SegregatingSitesMatchTheta)
{
    // Over 4000 replicates the standard error of the mean is at most 1.5%; a
    // position hit twice keeps one mutation, which costs about theta*a_n/2.
    const double kTolerance = 0.05;
    for (double rho : {0.0, 0.01}) {
        SAncestryOptions o;
        o.m_N = 10;
        o.m_Length = 2000;
        o.m_Theta = 0.005;
        o.m_Rho = rho;
        // Set up once per rate and then shared by the replicates. Making it inside the inner loop
        // would repeat the same sample 4000 times.
        CSimRandom rng(11);
        double total = 0;
        const int reps = 4000;
        for (int r = 0; r < reps; ++r)
            total += double(SimulateAncestry(o, rng).m_Mutations.size());
        // The expectation is theta * L * a_n. For ten chromosomes a_n = 1 + 1/2 + ... + 1/9 =
        // 2.829, so 0.005 * 2000 * 2.829 gives about 28.3 mutations per replicate.
        const double expected = o.m_Theta * o.m_Length * testutil::Harmonic(o.m_N);
        EXPECT_NEAR(total / reps / expected, 1.0, kTolerance) << "rho " << rho;
    }
}

// Averages r2, the squared correlation between two sites, over close and over distant pairs.
// Recombination should break up the distant ones.
TEST(AncestrySim, LinkageDecaysWithDistance)
{
    SAncestryOptions o;
    o.m_N = 40;
    o.m_Length = 3000;
    o.m_Theta = 0.01;
    o.m_Rho = 0.01;  // rho * d = 10 at d = 1000
    CSimRandom rng(5);
    double near = 0, far = 0;
    long nearCount = 0, farCount = 0;
    for (int rep = 0; rep < 30; ++rep) {
        const SAncestry a = SimulateAncestry(o, rng);
        std::vector<const SMutation*> common;
        // Keeps mutations carried by 4 to 36 of the 40 chromosomes. Rare ones say little about
        // linkage, and the limits also keep p and q away from 0 and 1, where the division for r2
        // would fail.
        for (const SMutation& m : a.m_Mutations)
            if (m.Count() >= o.m_N / 10 && m.Count() <= o.m_N - o.m_N / 10)
                common.push_back(&m);
        for (size_t i = 0; i < common.size(); ++i)
            for (size_t j = i + 1; j < common.size(); ++j) {
                // The subtraction is unsigned and relies on the mutations being sorted by
                // position; otherwise it would wrap round to a huge distance.
                const uint32_t d = common[j]->m_Pos - common[i]->m_Pos;
                // In units of rho * d, near pairs reach at most 0.2 and far pairs lie between 9
                // and 11. Pairs in between are left out so that the two groups stay clearly apart.
                const bool isNear = d <= 20, isFar = d >= 900 && d <= 1100;
                if (!isNear && !isFar)
                    continue;
                const double p = common[i]->Count() / double(o.m_N);
                const double q = common[j]->Count() / double(o.m_N);
                unsigned both = 0;
                for (unsigned c = 0; c < o.m_N; ++c)
                    both += common[i]->Carries(c) && common[j]->Carries(c);
                // The share of chromosomes with both mutations, less what independent sites would
                // give. With p = q = 0.5, 20 shared carriers of 40 give D = 0.25 and r2 = 1, while
                // 10 give D = 0 and r2 = 0.
                const double D = both / double(o.m_N) - p * q;
                const double r2 = D * D / (p * (1 - p) * q * (1 - q));
                (isNear ? near : far) += r2;
                ++(isNear ? nearCount : farCount);
            }
    }
    // Enough pairs for a stable mean, and the assertions also stop the test before it could divide
    // by a count of zero.
    ASSERT_GT(nearCount, 50);
    ASSERT_GT(farCount, 50);
    // Theory puts the mean near (10 + R) / (22 + 13 R + R^2) with R = rho * d: about 0.45 at R = 0
    // and 0.08 at R = 10. Half the near value leaves wide room for chance.
    EXPECT_LT(far / farCount, 0.5 * near / nearCount)
        << "mean r2 near " << near / nearCount << " far " << far / farCount;
}

TEST(AncestrySim, SitesPartAsTheRecombinationModelSays)
{
    // For two chromosomes, the correlation of the coalescence times of two
    // sites that part at rate R/2 per lineage is (R + 18) / (R^2 + 13 R + 18).
    // The sites sit at both ends of the line, so tracts that start left of it
    // count too. Over 20000 replicates the correlation's standard error is
    // about 0.01.
    const double kTolerance = 0.035;
    struct SCase {
        ERecombination model;
        double rho, tract;
        uint32_t d;
    };
    const SCase cases[] = {
        {eRecCrossover, 0.01, 500, 100},         // R = rho d = 1
        {eRecGeneConversion, 0.01, 500, 100},    // R = 2 rho L (1 - e^(-d/L)) = 1.81
        {eRecGeneConversion, 0.002, 500, 2000},  // R = 1.96 (crossover: 4)
        {eRecGeneConversion, 0.1, 10, 100},      // R = 2.00 (crossover: 10)
    };
    for (const SCase& c : cases) {
        // Tract lengths are geometric with mean L, so a tract reaches over d positions with
        // probability (1 - 1/L)^d. The e^(-d/L) in the table approximates it. For L = 500 and d =
        // 100 the power is 0.819 and R = 2 * 0.01 * 500 * 0.181 = 1.81. Far beyond the tract
        // length R levels off at 2 rho L, whereas crossover keeps growing with d.
        const double R = c.model == eRecCrossover
                             ? c.rho * c.d
                             : 2 * c.rho * c.tract * (1 - std::pow(1 - 1 / c.tract, c.d));
        SAncestryOptions o;
        o.m_N = 2;
        // The first and the last position are then exactly d apart.
        o.m_Length = c.d + 1;
        // Only the coalescence times are used, so no mutations are needed.
        o.m_Theta = 0;
        o.m_Rho = c.rho;
        o.m_Model = c.model;
        o.m_TractLength = c.tract;
        CSimRandom rng(17);
        const int reps = 20000;
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (int r = 0; r < reps; ++r) {
            const SAncestry a = SimulateAncestry(o, rng);
            ASSERT_FALSE(a.m_Mrca.empty());
            // The segments must span the line from 0 to its length, with m_R one past the last
            // position. Only then do the first and the last segment hold the two sites compared.
            ASSERT_EQ(a.m_Mrca.front().m_L, 0u);
            ASSERT_EQ(a.m_Mrca.back().m_R, o.m_Length);
            // Without a recombination in the replicate both are the same segment and the times are
            // equal, which is where the correlation comes from.
            const double ta = a.m_Mrca.front().m_Time, tb = a.m_Mrca.back().m_Time;
            sa += ta;
            sb += tb;
            saa += ta * ta;
            sbb += tb * tb;
            sab += ta * tb;
        }
        // The covariance as the mean of the products less the product of the means. The variances
        // below are formed in the same way from the sums of squares.
        const double cov = sab / reps - sa / reps * sb / reps;
        const double corr = cov / std::sqrt((saa / reps - sa * sa / reps / reps) *
                                            (sbb / reps - sb * sb / reps / reps));
        // For R = 1 this is 19 / 32 = 0.594. The third case expects 0.421, where crossover at R =
        // 4 would give 0.256, so the tolerance still tells the two models apart.
        EXPECT_NEAR(corr, (R + 18) / (R * R + 13 * R + 18), kTolerance)
            << "model " << c.model << " rho " << c.rho << " L " << c.tract << " d " << c.d;
    }
}

TEST(AncestrySim, APositionHitTwiceKeepsAnyBranchsMutation)
{
    // Three chromosomes, one tree: a cherry {a, b} and c, whose branch is
    // the cherry's branch plus the internal one, so longer. With most
    // positions hit several times, the mutation a position keeps must not
    // depend on the order the branches are visited in: c then carries more
    // singletons than a or b. Keeping the first hit would leave c, visited
    // after the cherry, hardly any.
    SAncestryOptions o;
    o.m_N = 3;
    o.m_Length = 2000;
    o.m_Theta = 2;
    // Without recombination the whole line shares one tree, so the same two chromosomes form the
    // cherry at each position of a replicate.
    o.m_Rho = 0;
    CSimRandom rng(5);
    double outer = 0, cherry = 0;
    for (int r = 0; r < 20; ++r) {
        const SAncestry a = SimulateAncestry(o, rng);
        // The value 3 means that the outer chromosome is not known yet.
        unsigned count[3] = {0, 0, 0}, pairedWith = 3;
        for (const SMutation& m : a.m_Mutations) {
            if (m.Count() == 1) {
                for (unsigned c = 0; c < 3; ++c)
                    count[c] += m.Carries(c);
            } else {
                // With three chromosomes a mutation that is not a singleton has two carriers. It
                // lies on the internal branch, so the one chromosome without it is the outer one.
                for (unsigned c = 0; c < 3; ++c)
                    if (!m.Carries(c))
                        pairedWith = c;
            }
        }
        // A replicate without a mutation on the internal branch does not show which chromosome is
        // the outer one, and the index 3 would run past the end of count.
        ASSERT_LT(pairedWith, 3u);
        outer += count[pairedWith];
        // The mean of the two cherry chromosomes: all singletons less those of the outer one,
        // halved.
        cherry += 0.5 * (count[0] + count[1] + count[2] - count[pairedWith]);
    }
    // On average the outer branch is four times as long as a cherry branch, 1/3 + 1 against 1/3 in
    // coalescent time, so a factor of 1.5 is easily met when the branches are treated alike.
    EXPECT_GT(outer, 1.5 * cherry);
}

TEST(AncestrySim, CarriersAreNonTrivialAndPositionsDistinct)
{
    SAncestryOptions o;
    o.m_N = 70;  // two words per carrier set
    o.m_Length = 1000;
    o.m_Rho = 0.05;
    CSimRandom rng(2);
    const SAncestry a = SimulateAncestry(o, rng);
    ASSERT_FALSE(a.m_Mutations.empty());
    for (size_t i = 0; i < a.m_Mutations.size(); ++i) {
        const SMutation& m = a.m_Mutations[i];
        // A mutation that nobody or everybody carries would not make the position variable, so the
        // count must lie strictly between 0 and 70.
        EXPECT_GT(m.Count(), 0u);
        EXPECT_LT(m.Count(), o.m_N);
        EXPECT_LT(m.m_Pos, o.m_Length);
        if (i > 0) {
            // Strictly rising positions show both that the list is sorted and that no position
            // occurs twice. Code that walks over pairs of mutations relies on this order.
            EXPECT_LT(a.m_Mutations[i - 1].m_Pos, m.m_Pos);
        }
    }
}

TEST(ReadSim, ErrorRateAndDepthCap)
{
    CSimRandom rng(9);
    const SSample sample = s_Sample(200, 2000, rng);
    SReadOptions r;
    // A q-score Q stands for an error probability of 10^(-Q/10), so 10 means 0.1. Equal limits
    // take away the random spread of the scores.
    r.m_QLow = r.m_QHigh = 10;  // every base wrong with probability 0.1
    r.m_QTail = 0;
    r.m_QMin = 10;
    r.m_MaxDepth = 12;
    const SReadSet set = SimulateReads(sample.m_Anc, sample.m_Seqs, r, rng);
    // About 36000 bases: the error rate's standard error is 0.0016.
    const double kRateTolerance = 0.01;
    EXPECT_NEAR(double(set.m_Errors) / double(set.m_Bases), 0.1, kRateTolerance);
    unsigned maxDepth = 0;
    for (unsigned d : set.m_Depth)
        maxDepth = std::max(maxDepth, d);
    EXPECT_LE(maxDepth, r.m_MaxDepth);
    // Each of the 200 chromosomes gives one pair of two reads, less the pairs dropped. With 20
    // pairs dropped 360 reads would remain.
    EXPECT_EQ(set.m_Reads, 2 * (uint64_t(200) - set.m_DroppedPairs));
    for (const auto& chr : set.m_Chrs)
        for (const SSimRead& read : chr) {
            EXPECT_EQ(read.m_Bases.size(), r.m_ReadLen);
            // A wrong base must still be one of the four letters.
            EXPECT_EQ(read.m_Bases.find_first_not_of("ACGT"), std::string::npos);
        }
}

TEST(ReadSim, QScoresFallAlongTheRead)
{
    CSimRandom rng(4);
    const SSample sample = s_Sample(50, 1000, rng);
    struct SCase {
        double drop, tail;
        unsigned base, lo, hi;  // q-scores of this base lie in [lo, hi]
    };
    // The scores start in 30 to 40. A drop of 20 takes nothing from base 0, about 10 from base 49
    // and the full 20 from base 99. A drop of 60 would go below zero, and the scores stop at 2.
    // With a tail share of 0.5 some reads end at 2 while others keep 10 to 20, hence the range 2
    // to 20.
    const SCase cases[] = {
        {0, 0, 99, 30, 40},  {20, 0, 0, 30, 40},   {20, 0, 49, 20, 30},
        {20, 0, 99, 10, 20}, {20, 0.5, 99, 2, 20}, {60, 0.5, 99, 2, 2},
    };
    for (const SCase& c : cases) {
        SReadOptions r;
        r.m_QDrop = c.drop;
        r.m_QTail = c.tail;
        const SReadSet set = SimulateReads(sample.m_Anc, sample.m_Seqs, r, rng);
        // The limits start the wrong way round, so that the first read sets both.
        unsigned lo = 93, hi = 0;
        for (const auto& chr : set.m_Chrs)
            for (const SSimRead& read : chr) {
                lo = std::min(lo, read.m_Quals[c.base]);
                hi = std::max(hi, read.m_Quals[c.base]);
            }
        // 100 reads: every value of a range of 11 shows up.
        EXPECT_EQ(lo, c.lo) << "drop " << c.drop << " tail " << c.tail << " base " << c.base;
        EXPECT_EQ(hi, c.hi) << "drop " << c.drop << " tail " << c.tail << " base " << c.base;
    }
}

// Checks how many positions a pair covers on average, counting those under both mates once.
// Without spread that is the smaller of the fragment length and two read lengths: 150 for
// fragments of 150 with reads of 100.
TEST(ReadSim, MeanPairCoverageFollowsTheFragmentLengths)
{
    struct SCase {
        unsigned readLen;
        double insert, sd;
        uint32_t length;
        double coverage;  // by hand
    };
    const SCase cases[] = {
        {100, 400, 30, 20000, 200},  // mates 6.7 sd apart: never overlap
        {100, 150, 0, 20000, 150},   // mates overlap by 50
        {100, 400, 30, 150, 150},    // fragments cut to the line
        {100, 100, 0, 100, 100},     // one read's length
        // Mean overlap of mates centred on 2 readlen: sd / sqrt(2 pi) = 11.968,
        // less 0.004 as no fragment is shorter than a read.
        {100, 200, 30, 20000, 188.036},
        {50, 60, 0, 20000, 60},
    };
    for (const SCase& c : cases) {
        SReadOptions r;
        r.m_ReadLen = c.readLen;
        r.m_Insert = c.insert;
        r.m_InsertSd = c.sd;
        // The tolerance is finer than the 0.004 that the shortest-fragment rule adds in the fifth
        // case, so leaving that rule out would fail here.
        EXPECT_NEAR(MeanPairCoverage(r, c.length), c.coverage, 1e-3)
            << "readlen " << c.readLen << " insert " << c.insert << " sd " << c.sd << " L "
            << c.length;
    }
}

TEST(ReadSim, ChromosomesForDepthGiveThatDepth)
{
    // Fragments about as long as two reads, so that mates often overlap.
    // Over 40 x 3000 covered positions per sample the mean depth's relative
    // standard error is below 1%.
    const double kTolerance = 0.03;
    struct SCase {
        double depth;
        unsigned pairs;
        double insert, sd;
    };
    const SCase cases[] = {{40, 1, 200, 30}, {40, 1, 400, 30}, {25, 2, 160, 40}, {3, 1, 150, 20}};
    const uint32_t length = 3000;
    for (const SCase& c : cases) {
        SReadOptions r;
        r.m_Insert = c.insert;
        r.m_InsertSd = c.sd;
        r.m_PairsPerChr = c.pairs;
        // The number needed is depth * length / (pairs * positions covered per pair). For the
        // second case this is 40 * 3000 / 200 = 600. With inserts of 200 the mates overlap a
        // little, a pair covers 188.036 positions, and about 638 chromosomes are needed.
        const uint64_t n = ChromosomesForDepth(c.depth, c.pairs, r, length);
        CSimRandom rng(8);
        const SSample sample = s_Sample(unsigned(n), length, rng);
        const SReadSet set = SimulateReads(sample.m_Anc, sample.m_Seqs, r, rng);
        double total = 0;
        for (unsigned d : set.m_Depth)
            total += d;
        // This holds only if a position under both mates counts once in m_Depth. Counting it twice
        // would give 200 / 188 = 1.06 in the first case, outside the tolerance.
        EXPECT_NEAR(total / length / c.depth, 1.0, kTolerance)
            << "depth " << c.depth << " pairs " << c.pairs << " insert " << c.insert;
    }
    SReadOptions r;
    // With the default reads a pair covers 200 positions, so 500 * 20000 / 200 = 50000.
    EXPECT_EQ(ChromosomesForDepth(500, 1, r, 20000), 50000u);
    // The formula gives 0.1 here, and the result is raised to 2, the smallest sample.
    EXPECT_EQ(ChromosomesForDepth(0.001, 1, r, 20000), 2u);
}

TEST(ReadSim, BadOptionsAreRejected)
{
    struct SCase {
        const char* what;
        SReadOptions opts;
    };
    // Each case starts from the default options and spoils one field, so the exception can be
    // traced to that field.
    std::vector<SCase> cases(5);
    cases[0] = {"read longer than the line", {}};
    cases[0].opts.m_ReadLen = 5000;
    cases[1] = {"insert shorter than a read", {}};
    cases[1].opts.m_Insert = 50;
    cases[2] = {"q range reversed", {}};
    // Just above the default upper limit of 40.
    cases[2].opts.m_QLow = 41;
    cases[3] = {"tail share above 1", {}};
    cases[3].opts.m_QTail = 1.5;
    cases[4] = {"negative insert sd", {}};
    cases[4].opts.m_InsertSd = -1;
    for (const SCase& c : cases)
        EXPECT_THROW(CheckReadOptions(c.opts, 1000), std::invalid_argument) << c.what;
}

// Runs the tool twice with the same seed into two folders and checks the files of the first.
TEST(SimTool, WritesValidDeterministicFiles)
{
    testutil::CTempDir dir;
    const std::string exe = NUVEX_SIM_BINARY;
    const std::string args = " -n 12 -L 1500 -pairs 2 -seed 4 -o ";
    for (const char* sub : {"a", "b"}) {
        const testutil::SRunResult r = testutil::RunCommand(exe + args + sub, dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::string a = testutil::ReadFile(dir.Path() + "/a/reads.xml");
    EXPECT_EQ(a, testutil::ReadFile(dir.Path() + "/b/reads.xml"));
    // The XML declaration and the DOCTYPE line are together 61 characters long, line ends
    // included.
    EXPECT_EQ(a.substr(0, 61),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE Contig SYSTEM \"nuvex_r.dtd\">\n");
    EXPECT_EQ(testutil::ReadFile(dir.Path() + "/a/nuvex_r.dtd"), ReadsDtdText());
    const std::string truth = testutil::ReadFile(dir.Path() + "/a/truth.json");
    // 12 chromosomes with 2 pairs of 2 reads each make 48. The comma in the search text keeps 480
    // from matching.
    EXPECT_NE(truth.find("\"n_reads\": 48,"), std::string::npos) << truth;

    // The document validates against the DTD written beside it.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlDocPtr doc = nullptr;
    {
        // The DOCTYPE gives the DTD as a bare file name, so the parser has to run in the folder
        // that holds it.
        testutil::CWorkingDir cwd(dir.Path() + "/a");
        doc = xmlCtxtReadFile(ctxt, "reads.xml", nullptr, XML_PARSE_DTDVALID);
    }
    EXPECT_NE(doc, nullptr);
    // A document that is well formed but breaks the DTD can still be returned, so a non-null doc
    // is not enough. The verdict stands in the context and must be read before the context is
    // freed.
    EXPECT_EQ(ctxt->valid, 1);
    // The context does not own the document, so both have to be freed.
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);

    const testutil::SRunResult bad = testutil::RunCommand(exe + " -n 1 -o c", dir.Path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("nuvex-sim: -n must lie in 2..100000"), std::string::npos) << bad.err;
}

TEST(SimTool, PositionsAreOneBased)
{
    // Reads as long as the line and the fragment: every read covers
    // positions 1 .. 100 and so starts at 1.
    testutil::CTempDir dir;
    const testutil::SRunResult r = testutil::RunCommand(
        std::string(NUVEX_SIM_BINARY) + " -n 3 -L 100 -readlen 100 -insert 100 -o s", dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string xml = testutil::ReadFile(dir.Path() + "/s/reads.xml");
    size_t starts = 0;
    for (size_t at = xml.find("start=\""); at != std::string::npos;
         at = xml.find("start=\"", at + 1)) {
        // The closing quote and the blank belong to the comparison, so that a start of 10 or 100
        // does not pass as 1.
        EXPECT_EQ(xml.substr(at, 10), "start=\"1\" ");
        ++starts;
    }
    // Three chromosomes with two mates each. The count also shows that the loop above found
    // something to check.
    EXPECT_EQ(starts, 6u);
}

// The tool writes the DTD from a text of its own, so a change to the file in share must be made in
// that text too.
TEST(SimTool, DtdMatchesTheProjectsDtd)
{
    EXPECT_EQ(ReadsDtdText(), testutil::ReadFile(testutil::SourcePath("share/nuvex_r.dtd")));
}

TEST(SimTool, BamContigConvertsBackToTheXmlOfTheSameSeed)
{
    testutil::CTempDir dir;
    // Both runs share these options and differ only in format and folder. The third contig has 0
    // pairs, which covers the case of a contig without reads.
    const std::string common =
        "-contigs 3 -L 3000,300,2000 -rho 0.01,0.02,0.005 -n 30,5,20 "
        "-pairs 1,1,0 -samples 2 -model gc -tract 300 -seed 7";
    ASSERT_EQ(s_Sim(common + " -format bam -o bam", dir.Path()).status, 0);
    const testutil::SRunResult xml = s_Sim(common + " -o xml", dir.Path());
    ASSERT_EQ(xml.status, 0) << xml.err;

    // Through the index: a region query of one contig.
    for (const char* contig : {"contig1", "contig2"}) {
        // The converted document is written into the xml folder because it needs the DTD there to
        // load. The second contig overwrites the first.
        const testutil::SRunResult conv = testutil::RunCommand(
            std::string(NUVEX_BAM2XML_BINARY) + " -o ../xml/back.xml sample2.bam " + contig,
            dir.Path() + "/bam");
        ASSERT_EQ(conv.status, 0) << conv.err;
        const auto want =
            s_LoadReads(dir.Path() + "/xml", std::string("sample2.") + contig + ".xml");
        // Two empty results would compare equal and prove nothing.
        EXPECT_FALSE(want.empty()) << contig;
        EXPECT_EQ(want, s_LoadReads(dir.Path() + "/xml", "back.xml")) << contig;
    }

    // One line of truth per sample and contig; the third contig has no reads.
    std::istringstream truth(testutil::ReadFile(dir.Path() + "/bam/truth.tsv"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(truth, line)) {
        // The inner search finds the first tab and the outer one the second, so the sample and the
        // contig remain: "sample1", a tab, "contig1".
        lines.push_back(line.substr(0, line.find('\t', line.find('\t') + 1)));
        if (lines.size() == 2) {
            // The 41 characters end after the tract length, before the columns that depend on the
            // simulated reads.
            EXPECT_EQ(line.substr(0, 41), "sample1\tcontig1\t3000\t30\t0.01\t0.01\tgc\t300\t");
        }
    }
    // The samples run within each contig, and the contig without reads still has its lines.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"sample\tcontig", "sample1\tcontig1", "sample2\tcontig1",
                                        "sample1\tcontig2", "sample2\tcontig2", "sample1\tcontig3",
                                        "sample2\tcontig3"}));
    EXPECT_EQ(testutil::ReadFile(dir.Path() + "/bam/truth.tsv"),
              testutil::ReadFile(dir.Path() + "/xml/truth.tsv"));
    EXPECT_TRUE(s_LoadReads(dir.Path() + "/xml", "sample1.contig3.xml").empty());
}

// Adds a second contig of another size and expects the first one's file to stay the same byte for
// byte. The draws of a contig must therefore not depend on how many others are simulated. A single
// contig is written as reads.xml, several under their sample and contig names.
TEST(SimTool, AContigDoesNotDependOnTheOthers)
{
    testutil::CTempDir dir;
    ASSERT_EQ(s_Sim("-n 10 -L 2000 -seed 3 -o one", dir.Path()).status, 0);
    ASSERT_EQ(s_Sim("-n 10,4 -L 2000,500 -seed 3 -o two", dir.Path()).status, 0);
    EXPECT_EQ(testutil::ReadFile(dir.Path() + "/one/reads.xml"),
              testutil::ReadFile(dir.Path() + "/two/sample1.contig1.xml"));
}

// Genomes of consecutive contigs: their names, per-genome rates and models,
// the bins as a table and as FASTA files (the reference's sequences), and
// the truth per genome.
TEST(SimTool, GenomesWriteTheirBinsAndTruth)
{
    testutil::CTempDir dir;
    // Two values of -rho and -model go to the two genomes, not to the four contigs. The shares run
    // through the samples of genome1 first and then those of genome2, so 0.5 belongs to genome1 in
    // sample2.
    const testutil::SRunResult r = s_Sim(
        "-contigs 4 -genomes 2 -L 600 -n 8 -rho 0.01,0.002 -model crossover,gc -samples 2 "
        "-sample-share 1,0.5,1,1 -format sam -seed 4 -o g",
        dir.Path());
    ASSERT_EQ(0, r.status) << r.err;
    const std::string out = dir.Path() + "/g/";
    EXPECT_EQ(
        "genome1_contig1\tgenome1\ngenome1_contig2\tgenome1\ngenome2_contig1\tgenome2\n"
        "genome2_contig2\tgenome2\n",
        testutil::ReadFile(out + "bins.tsv"));
    const std::vector<std::string> reference =
        testutil::Lines(testutil::ReadFile(out + "reference.fa"));
    const std::vector<std::string> genome2 =
        testutil::Lines(testutil::ReadFile(out + "bins/genome2.fa"));
    ASSERT_EQ(2 * (1 + 10), genome2.size());  // 600 bases in lines of 60
    EXPECT_EQ(">genome2_contig1 genome=genome2", genome2[0]);
    ASSERT_EQ(4u * 11, reference.size());
    EXPECT_EQ(std::vector<std::string>(reference.begin() + 23, reference.begin() + 33),
              std::vector<std::string>(genome2.begin() + 1, genome2.begin() + 11))
        << "the sequences are the reference's";
    const std::vector<std::string> truth =
        testutil::Lines(testutil::ReadFile(out + "truth_genomes.tsv"));
    // A header and one line for each of two samples in two genomes.
    ASSERT_EQ(5u, truth.size());
    EXPECT_EQ("sample\tgenome\tcontigs\tlength\trho\ttheta\tmodel\ttract_length\tmean_depth",
              truth[0]);
    // The last column, the mean depth, is cut off because it is measured from the reads. Two
    // contigs of 600 make the length 1200, and crossover shows a tract length of 0.
    EXPECT_EQ("sample1\tgenome1\t2\t1200\t0.01\t0.01\tcrossover\t0\t",
              truth[1].substr(0, truth[1].rfind('\t') + 1));
    EXPECT_EQ("sample2\tgenome2\t2\t1200\t0.002\t0.01\tgc\t500\t",
              truth[4].substr(0, truth[4].rfind('\t') + 1));
    const std::string tsv = testutil::ReadFile(out + "truth.tsv");
    EXPECT_NE(std::string::npos, tsv.find("sample2\tgenome2_contig2\t600\t8\t0.002\t"));
    // genome1 reads half its chromosomes in sample2: its own depth there.
    EXPECT_NE(std::string::npos, tsv.find("sample2\tgenome1_contig1\t600\t4\t0.01\t"));
    EXPECT_NE(std::string::npos, tsv.find("sample1\tgenome1_contig1\t600\t8\t0.01\t"));
    const auto depth = [](const std::string& line) {
        return std::stod(line.substr(line.rfind('\t') + 1));
    };
    EXPECT_LT(depth(truth[2]), 0.75 * depth(truth[1]));
}

TEST(SimTool, DepthSetsTheChromosomesOfEachContig)
{
    // Fragments of 400 +- 30 never let the mates overlap: each pair covers
    // 200 positions, and one contig of one sample keeps the mean depth exact.
    testutil::CTempDir dir;
    const testutil::SRunResult one = s_Sim("-depth 50 -L 4000 -seed 2 -o one", dir.Path());
    ASSERT_EQ(one.status, 0) << one.err;
    // 50 * 4000 / 200 = 1000 chromosomes, so 2000 reads. Going back five characters takes in the
    // blank before the number, so a longer number ending in 2000 fails.
    EXPECT_EQ(one.err.substr(one.err.find(" reads") - 5), " 2000 reads, mean depth 50.00\n");
    // The same sample as -n 1000.
    ASSERT_EQ(s_Sim("-n 1000 -L 4000 -seed 2 -o ref", dir.Path()).status, 0);
    for (const char* file : {"reads.xml", "truth.tsv"}) {
        EXPECT_EQ(testutil::ReadFile(dir.Path() + "/one/" + file),
                  testutil::ReadFile(dir.Path() + "/ref/" + file))
            << file;
    }

    // Per contig: 20 x 3000 / (2 pairs x 150) = 200 and 8 x 2000 / 150 = 106.7.
    const testutil::SRunResult two =
        s_Sim("-depth 20,8 -L 3000,2000 -pairs 2,1 -insert 150 -insert-sd 0 -samples 2 -o two",
              dir.Path());
    ASSERT_EQ(two.status, 0) << two.err;
    std::istringstream truth(testutil::ReadFile(dir.Path() + "/two/truth.tsv"));
    std::string line;
    std::vector<std::string> chrs;
    std::getline(truth, line);
    while (std::getline(truth, line)) {
        std::istringstream fields(line);
        // Only the first four columns are read: sample, contig, length and number of chromosomes.
        std::string f[4];
        for (std::string& x : f)
            std::getline(fields, x, '\t');
        chrs.push_back(f[1] + " " + f[3]);
    }
    // The second contig needs 106.7 chromosomes, which is rounded to 107. Both samples of a contig
    // get the same number.
    EXPECT_EQ(chrs, (std::vector<std::string>{"contig1 200", "contig1 200", "contig2 107",
                                              "contig2 107"}));
}

TEST(SimOptions, BadCommandLinesAreRejected)
{
    struct SCase {
        std::vector<const char*> args;
        const char* message;
    };
    // The number of contigs can follow from the longest list: three values of -n make the two of
    // -rho wrong. In "-L 5000,50" the second contig is shorter than the default read. The limit of
    // 100000 chromosomes is shared by the samples, so with two of them 300 * 40000 / 200 = 60000
    // already exceeds the 50000 each may have.
    const SCase cases[] = {
        {{"-o", "d", "-contigs", "3", "-L", "100,200"}, "-L lists 2 values for 3 contigs"},
        {{"-o", "d", "-rho", "0.1,0.2", "-n", "5,6,7"}, "-rho lists 2 values for 3 contigs"},
        {{"-o", "d", "-format", "cram"}, "-format must be xml, sam or bam, not 'cram'"},
        {{"-o", "d", "-L", "100,,200"}, "bad value '' for -L"},
        {{"-o", "d", "-samples", "0"}, "-samples must be at least 1"},
        {{"-o", "d", "-samples", "2", "-n", "60000"}, "-n times -samples must lie in 2..100000"},
        {{"-o", "d", "-L", "5000,50"}, "-readlen must lie in 1..L"},
        {{"-L", "100"}, "missing output folder (-o)"},
        {{"-o", "d", "-model", "gene"}, "-model must be crossover or gc, not 'gene'"},
        {{"-o", "d", "-tract", "0.5"}, "-tract must be a number >= 1"},
        {{"-o", "d", "-qdrop", "100"}, "-qdrop must lie in [0, 93]"},
        {{"-o", "d", "-n", "10", "-depth", "5"}, "-n and -depth exclude each other"},
        {{"-o", "d", "-depth", "0"}, "-depth must be a number > 0"},
        {{"-o", "d", "-depth", "5", "-pairs", "0"}, "-depth needs -pairs of at least 1"},
        {{"-o", "d", "-depth", "1,2", "-L", "1000,2000,3000"},
         "-depth lists 2 values for 3 contigs"},
        {{"-o", "d", "-depth", "600", "-L", "40000"},
         "-depth 600 over 40000 positions needs 120000 chromosomes per sample, more than the "
         "100000 allowed: give each several read pairs (-pairs)"},
        {{"-o", "d", "-depth", "300", "-L", "40000", "-samples", "2"},
         "-depth 300 over 40000 positions needs 60000 chromosomes per sample, more than the "
         "50000 allowed: give each several read pairs (-pairs)"},
        {{"-o", "d", "-contigs", "5", "-genomes", "2"}, "-genomes 2 does not divide the 5 contigs"},
        {{"-o", "d", "-contigs", "6", "-genomes", "2", "-rho", "0.1,0.2,0.3"},
         "-rho lists 3 values for 6 contigs in 2 genomes"},
        {{"-o", "d", "-model", "crossover,hot"}, "-model must be crossover or gc, not 'hot'"},
        {{"-o", "d", "-samples", "2", "-sample-share", "1,0.5,1"},
         "-sample-share lists 3 values for 2 samples"},
        {{"-o", "d", "-samples", "2", "-contigs", "2", "-genomes", "2", "-sample-share", "1,0.5,1"},
         "-sample-share lists 3 values for 2 samples and 2 genomes"},
        {{"-o", "d", "-samples", "2", "-sample-share", "1,0"},
         "-sample-share values must lie in (0, 1]"},
    };
    for (const SCase& c : cases) {
        // The parser expects the program's name first, as main gets it.
        std::vector<const char*> argv{"nuvex-sim"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The whole message is compared. The parser throws instead of ending the program, so the
        // cases can run inside the test.
        EXPECT_THROW_MSG(ParseSimCommandLine(int(argv.size()), argv.data()), std::invalid_argument,
                         c.message);
    }
}
