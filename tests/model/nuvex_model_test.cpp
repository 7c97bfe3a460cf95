// CNUVEXmodel: iterator handling, parameter checks, the recombination
// parameter, the composite likelihood over the pair cache against the pairs
// of a walk, the grid and its truncation, the spectrum likelihood, the depth
// warning per pass and "dump.xml" on a depth the table cannot serve.
#include "model/nuvex_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "cli/overflow_dump.hpp"
#include "common/errors.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"
#include "model/cfg_rows.hpp"
#include "model/pair_store.hpp"
#include "model/pair_walk.hpp"
#include "model/spectrum_likelihood.hpp"
#include "model_test_util.hpp"
#include "test_util.hpp"
#include "twolocus/log_math.hpp"
#include "twolocus/table_text.hpp"

using modeltest::FillAssm;
using modeltest::SReadSpec;

namespace {

// Sums of a few hundred logarithms computed along different paths.
const double kLogLikTol = 1e-9;
/// Relative tolerance against sums computed from the walk's double weights:
/// the store keeps weights as 32-bit floats, and where every observation has
/// the same q-score (these fixtures) every pair's rounding goes one way.
const double kStoredWeightTol = 1e-8;

// The whole expected stderr text, newline included. Tests compare it for equality, so a second
// warning or any other output during the capture fails them.
const char kDepthWarning[] =
    "Warning: data depth exceeds the maximum depth in the likelihood table at least once.\n";

// Builds a model from a table fixture. The stream closes when this returns, so the constructor has
// to read everything it needs from it. The default minDist of 10 is what the fixtures' site
// distances are chosen around.
std::unique_ptr<CNUVEXmodel> LoadModel(const std::string& table, ERecombModel recomb,
                                       uint32_t minDist = 10)
{
    std::ifstream lk(testutil::FixturePath("tables/" + table));
    return std::make_unique<CNUVEXmodel>(lk, recomb, minDist);
}

// Gives the model an iterator over its own assembly, so FillAssm has to run first. Without bounds
// the window is the widest one. Each call makes the model collect its pairs afresh and forget
// earlier results, even when the window is the same as before.
void SetWindow(CNUVEXmodel& model, int start = -1, int stop = -1)
{
    model.SetCI(std::make_unique<CAssm_CI>(model.GetAssm(), start, stop));
}

// The last value stays at 500, the same number that PairRecombinationParameter passes to PairRho,
// so tests vary only theta, rho and growth.
SParams Params(double theta, double rho, double growth = 0)
{
    return SParams{theta, rho, growth, 500};
}

// Four or more chromosomes over 100..139 with two SNPs and mixed q-scores.
std::vector<std::vector<SReadSpec>> SnpChrs(int count)
{
    // Each read starts i % 3 later and loses as many leading bases, which keeps the SNPs aligned:
    // i = 4 starts at 101 with index 1 of the string, so index 5 still lands on 105 and index 25
    // on 125. All reads end at 139. The depth is lower at 100 and 101 and full from 102 on. The
    // q-scores cycle through 18, 23, 28 and 33.
    std::vector<std::vector<SReadSpec>> chrs;
    for (int i = 0; i < count; ++i) {
        std::string bases(40, 'A');
        if (i % 2 == 0)
            bases[5] = 'C';
        if (i % 3 == 0)
            bases[25] = 'G';
        chrs.push_back({{100u + static_cast<uint32_t>(i % 3), bases.substr(i % 3),
                         static_cast<uint16_t>(18 + 5 * (i % 4))}});
    }
    return chrs;
}

TEST(NuvexModel, WithoutIteratorNoAssemblyIsLoaded)
{
    // The model has its table but SetCI was never called. All three entry points have to report
    // this with the same message instead of using an absent iterator.
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    std::vector<SGridRow> rows;
    EXPECT_THROW_MSG(model->GetCI(), std::runtime_error, "No assembly loaded!");
    EXPECT_THROW_MSG(model->LogLikelihood(Params(0.01, 0.001)), std::runtime_error,
                     "No assembly loaded!");
    EXPECT_THROW_MSG(model->LikelihoodGrid(Params(0.01, 0.001), rows), std::runtime_error,
                     "No assembly loaded!");
    // The grid call has to fail before it adds a row, so a caller never sees a partial result.
    EXPECT_TRUE(rows.empty());
}

TEST(NuvexModel, ParameterChecks)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    // Four bases put sites at most 3 apart, below the minimum distance of 10. Accepted parameters
    // then give an empty sum, which lets the test compare with exactly 0.
    FillAssm(model->GetAssm(), {{{100, "AAAA"}}});  // no pair at all
    SetWindow(*model);
    const char* negative = "Error: Negative parameters don't make any sense!";
    // The bounds are tested at their edges: theta 1 and all zeros are accepted, and 1.0000001 is
    // just too high. The last case breaks both rules, theta 2 and a negative rho, and pins that
    // the negative check comes first.
    const struct {
        SParams m_Params;
        const char* m_Error;  // nullptr: accepted
    } cases[] = {
        {Params(1, 0.001), nullptr},
        {Params(0, 0), nullptr},
        {Params(1.0000001, 0.001), "Error: Implausibly high theta."},
        {Params(-0.01, 0.001), negative},
        {Params(0.01, -0.001), negative},
        {Params(0.01, 0.001, -1), negative},
        {Params(2, -0.001), negative},
    };
    for (const auto& c : cases) {
        std::vector<SGridRow> rows;
        // std::to_string prints six decimals, so the theta of 1.0000001 shows as 1.000000 in a
        // failure message, just like the accepted case with theta 1.
        const std::string what = "theta " + std::to_string(c.m_Params.m_Theta) + " rho " +
                                 std::to_string(c.m_Params.m_Rho) + " growth " +
                                 std::to_string(c.m_Params.m_Growth);
        if (c.m_Error == nullptr) {
            EXPECT_EQ(0.0, model->LogLikelihood(c.m_Params)) << what;  // no pair: 0
            // Even without pairs the grid has its full number of rows, since no pair's rho can
            // leave the table's range and cut it short.
            model->LikelihoodGrid(c.m_Params, rows);
            EXPECT_EQ(CNUVEXmodel::kGridSize, rows.size()) << what;
            continue;
        }
        EXPECT_THROW_MSG(model->LogLikelihood(c.m_Params), std::range_error, c.m_Error);
        EXPECT_THROW_MSG(model->LikelihoodGrid(c.m_Params, rows), std::range_error, c.m_Error);
        EXPECT_TRUE(rows.empty()) << what;
    }
}

TEST(NuvexModel, PairRecombinationParameter)
{
    // Double rounding of a handful of operations.
    const double tol = 1e-12;
    // Crossover is linear in distance: 0.002 * 10 = 0.02. Gene conversion saturates with distance:
    // 2 * 0.002 * 500 = 2, times 1 - exp(-10 / 500) = 0.0198, gives about 0.0396. The looser check
    // below holds that number independently of the formula.
    EXPECT_NEAR(0.02, CNUVEXmodel::PairRho(eCrossover, 0.002, 500, 10), tol);
    EXPECT_NEAR(2 * 0.002 * 500 * (1 - std::exp(-0.02)),
                CNUVEXmodel::PairRho(eGeneConversion, 0.002, 500, 10), tol);
    EXPECT_NEAR(0.0396, CNUVEXmodel::PairRho(eGeneConversion, 0.002, 500, 10), 1e-4);
    // The grid is geometric with ratio exp(1/7) and ends at 0.5 in row 49, so row 0 is 0.5 *
    // exp(-7), about 0.000456.
    EXPECT_NEAR(0.0004559409827772581, CNUVEXmodel::GridRho(0), tol);
    EXPECT_NEAR(0.5, CNUVEXmodel::GridRho(49), tol);
    EXPECT_NEAR(std::exp(1.0 / 7), CNUVEXmodel::GridRho(1) / CNUVEXmodel::GridRho(0), tol);
}

// The composite log-likelihood read back from the cache equals the sum over
// the pairs of a separate walk, and each grid row equals it at the row's rho.
TEST(NuvexModel, CompositeLikelihoodMatchesWalkedPairsAndGrid)
{
    // The cases cover both recombination models and depths below, at and above what the table
    // holds, so the sum is checked for whole pairs as well as for pairs split into groups.
    const struct {
        const char* m_Table;
        int m_Chrs;
        ERecombModel m_Recomb;
    } cases[] = {
        {"lk_n8_t0.01.txt", 6, eGeneConversion},
        {"lk_n8_t0.01.txt", 8, eCrossover},
        {"lk_n20_t0.01.txt", 12, eGeneConversion},
        {"lk_n8_t0.01.txt", 19, eCrossover},  // deeper than the table: split pairs
    };
    for (const auto& c : cases) {
        const std::string what =
            std::string(c.m_Table) + ", " + std::to_string(c.m_Chrs) + " chromosomes";
        auto model = LoadModel(c.m_Table, c.m_Recomb);
        FillAssm(model->GetAssm(), SnpChrs(c.m_Chrs));
        SetWindow(*model);
        SModelSettings settings;
        settings.m_MemBudget = 0;  // every chunk read back from the spill file
        settings.m_Threads = 2;
        model->SetSettings(settings);

        // Taking the walk's parameters from the model makes the separate walk select and split
        // pairs exactly as the cache does. Otherwise the two sums would run over different pairs.
        const SPairWalkParams walk = model->WalkParams();
        SDepthDrops warned;
        std::vector<SSitePair> pairs;
        WalkSitePairs(model->GetCI(), walk, warned,
                      [&](const SSitePair& pair) { pairs.push_back(pair); });
        ASSERT_FALSE(pairs.empty()) << what;

        // The table's own queries, on a copy of the table that they may fill.
        std::ifstream lk(testutil::FixturePath("tables/" + std::string(c.m_Table)));
        C2LocusProbs probs(lk);
        // One row from the lower part of the grid and one from the upper, with rho near 0.0009 and
        // 0.033, so that different parts of the table's rho range are read.
        for (unsigned int i : {5u, 30u}) {
            const SParams params = Params(0.01, CNUVEXmodel::GridRho(i));
            double expected = 0;
            for (const auto& pair : pairs) {
                // A pair is a weighted mixture of configurations held as log weights. Minus
                // infinity is the log of zero, the neutral start for LogAdd, and each step adds
                // weight times probability without leaving log space.
                double acc = -std::numeric_limits<double>::infinity();
                for (const auto& entry : pair.m_Cfgs)
                    acc = LogAdd(
                        acc, entry.second + probs.GetPrObs(model->PairParams(params, pair.m_Dist),
                                                           entry.first));
                // Pairs are treated as independent in the composite likelihood, so their logs
                // simply add up.
                expected += acc;
            }
            // The tolerance scales with the expected value, so an infinite sum would make the
            // comparisons below meaningless.
            ASSERT_TRUE(std::isfinite(expected)) << what;
            const double tol = kStoredWeightTol * std::fabs(expected);
            EXPECT_NEAR(expected, model->LogLikelihood(params), tol) << what << " row " << i;
            // The second call repeats the parameters, which the model answers from its kept
            // result. It has to agree just as the first one did.
            EXPECT_NEAR(expected, model->LogLikelihood(params), tol) << what << " again";

            std::vector<SGridRow> rows;
            // The grid replaces the rho in params by each row's own, so only row i is comparable
            // with the expected value computed at GridRho(i).
            model->LikelihoodGrid(params, rows);
            ASSERT_EQ(CNUVEXmodel::kGridSize, rows.size()) << what;
            EXPECT_EQ(CNUVEXmodel::GridRho(i), rows[i].m_Params.m_Rho) << what;
            EXPECT_NEAR(expected, rows[i].m_LogLik, tol) << what << " grid row " << i;
        }
        // The cache counts each group of a split pair as a pair, as the walk does when it reports
        // them one by one.
        EXPECT_EQ(pairs.size(), model->GetPairCount()) << what;
    }
}

// Every thread count and memory budget gives the same bits: the pairs are cut
// into a fixed sequence of chunks whose sums are combined in order.
TEST(NuvexModel, ThreadsAndSpillingGiveTheSameBits)
{
    // With the table of 8 chromosomes the pairs are split into groups.
    for (const char* table : {"lk_n20_t0.01.txt", "lk_n8_t0.01.txt"}) {
        // Each run builds a fresh model, so no pairs or kept results carry over from another
        // thread count or budget.
        auto run = [table](unsigned int threads, uint64_t budget, std::vector<SGridRow>& rows) {
            auto model = LoadModel(table, eGeneConversion);
            // Long enough for several chunks of first sites.
            std::vector<std::vector<SReadSpec>> chrs;
            // Variants sit at every seventh base with an offset of i % 5, and the starts are
            // staggered by 0, 13, 26 or 39. Together the reads cover 100 to 838, with depth, bases
            // and q-scores changing along the way.
            for (int i = 0; i < 14; ++i) {
                std::string bases(700, 'A');
                for (int p = i % 5; p < 700; p += 7)
                    bases[size_t(p)] = "ACGT"[(p + i) % 4];
                chrs.push_back({{100u + 13u * uint32_t(i % 4), bases, uint16_t(15 + 4 * (i % 5))}});
            }
            FillAssm(model->GetAssm(), chrs);
            SModelSettings settings;
            settings.m_Threads = threads;
            settings.m_MemBudget = budget;
            model->SetSettings(settings);
            SetWindow(*model);
            model->LikelihoodGrid(Params(0.01, 0.001), rows);
            // With too few chunks the order in which sums are combined would hardly be tested. The
            // spill count shows that the budget took effect: budget 0 writes out every chunk, and
            // 1 << 30 bytes keeps them all in memory.
            EXPECT_GT(model->GetPairStore().ChunkCount(), 2u);
            EXPECT_EQ(budget == 0 ? model->GetPairStore().ChunkCount() : 0u,
                      model->GetPairStore().SpilledChunks());
            return model->LogLikelihood(Params(0.01, 0.003));
        };
        std::vector<SGridRow> oneRows;
        // The reference run uses one thread and keeps all chunks in memory.
        const double one = run(1, 1u << 30, oneRows);
        ASSERT_TRUE(std::isfinite(one));
        for (unsigned int threads : {2u, 3u, 8u}) {
            for (uint64_t budget : {uint64_t(0), uint64_t(1) << 30}) {
                std::vector<SGridRow> rows;
                // The comparison is exact on purpose. Floating-point addition depends on its
                // order, and a tolerance would hide a sum whose order depends on thread timing.
                EXPECT_EQ(one, run(threads, budget, rows))
                    << threads << " threads, budget " << budget;
                ASSERT_EQ(oneRows.size(), rows.size());
                for (size_t r = 0; r < rows.size(); ++r)
                    EXPECT_EQ(oneRows[r].m_LogLik, rows[r].m_LogLik)
                        << threads << " threads, row " << r;
            }
        }
    }
}

// Twelve identical chromosomes against a table of eight: every pair splits
// into two groups of six, each the term of six such chromosomes.
TEST(NuvexModel, SplitPairIsTheSumOfItsGroups)
{
    // All chromosomes have the same 21 bases and q-score, so it makes no difference which six end
    // up in a group.
    auto chrs = [](int count) {
        std::vector<std::vector<SReadSpec>> out;
        for (int i = 0; i < count; ++i)
            out.push_back({{100, "ACGTACGTACGTACGTACGTA", 30}});
        return out;
    };
    for (ERecombModel recomb : {eGeneConversion, eCrossover}) {
        auto deep = LoadModel("lk_n8_t0.01.txt", recomb);
        FillAssm(deep->GetAssm(), chrs(12));
        SetWindow(*deep);
        auto six = LoadModel("lk_n8_t0.01.txt", recomb);
        FillAssm(six->GetAssm(), chrs(6));
        SetWindow(*six);
        const SParams params = Params(0.01, 0.004);
        const double half = six->LogLikelihood(params);
        ASSERT_TRUE(std::isfinite(half));
        // The log-likelihood of a split pair is the sum over its groups, so two equal groups give
        // twice the value of six chromosomes. The additions run in another order, hence the
        // tolerance.
        EXPECT_NEAR(2 * half, deep->LogLikelihood(params), kLogLikTol);
        EXPECT_EQ(2 * six->GetPairCount(), deep->GetPairCount());
        const SDepthDrops& drops = deep->GetDepthDrops(false);
        // The counters use different units: m_Split counts site pairs before splitting, while
        // m_Groups and GetPairCount count the resulting groups. Nothing is too deep here because
        // splitting replaces dropping.
        EXPECT_EQ(six->GetPairCount(), drops.m_Split);
        EXPECT_EQ(2 * six->GetPairCount(), drops.m_Groups);
        EXPECT_EQ(0u, drops.m_TooDeep);
        EXPECT_EQ(12u, drops.m_Deepest);
    }
}

TEST(NuvexModel, RepeatedParametersAreNotEvaluatedAgain)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    FillAssm(model->GetAssm(), SnpChrs(6));
    SetWindow(*model);
    const double first = model->LogLikelihood(Params(0.01, 0.002));
    EXPECT_EQ(first, model->LogLikelihood(Params(0.01, 0.002)));
    EXPECT_EQ(1u, model->GetEvaluationCount());
    // A second parameter set goes in between, so the later call with 0.002 shows that the model
    // remembers more than the latest result.
    model->LogLikelihood(Params(0.01, 0.003));
    CSpectrumLikelihood spectrum(*model);
    // The spectrum likelihood keeps its own results and its own counter. The same parameters must
    // not be answered with the pair model's value, nor raise its count.
    const double site = spectrum.LogLikelihood(Params(0.01, 0.002));  // another model: computed
    EXPECT_EQ(site, spectrum.LogLikelihood(Params(0.01, 0.002)));
    EXPECT_EQ(1u, spectrum.GetEvaluationCount());
    EXPECT_EQ(first, model->LogLikelihood(Params(0.01, 0.002)));
    EXPECT_EQ(2u, model->GetEvaluationCount());
    // Setting an iterator discards the kept results but not the counter, which therefore goes on
    // from 2 to 3.
    SetWindow(*model);  // other pairs: computed again
    EXPECT_EQ(first, model->LogLikelihood(Params(0.01, 0.002)));
    EXPECT_EQ(3u, model->GetEvaluationCount());
}

TEST(NuvexModel, PairsTheStoreCannotHoldAreErrors)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    FillAssm(model->GetAssm(), SnpChrs(6));
    SetWindow(*model);
    const uint64_t pairs = model->GetPairCount();
    // Both pairs lie exactly one step beyond a limit: 65536 configurations where 65535 is the
    // most, and distance 40000 where the distance must stay below it.
    SSitePair big;
    big.m_Dist = 15;
    big.m_Cfgs.assign(65536, {Make2LocusConfig(3, 1, 1, 1), -1.0});
    SSitePair far;
    far.m_Dist = 40000;
    far.m_Cfgs.assign(1, {Make2LocusConfig(3, 1, 1, 1), -1.0});
    const struct {
        const SSitePair* m_Pair;
        const char* m_Error;
    } cases[] = {
        {&big, "Site pair at distance 15 has 65536 configurations; a pair holds at most 65535"},
        {&far, "Site pair at distance 40000: pairs must be closer than 40000"},
    };
    for (const auto& c : cases)
        EXPECT_THROW_MSG(model->AppendPair(*c.m_Pair), std::runtime_error, c.m_Error);
    EXPECT_EQ(pairs, model->GetPairCount());  // nothing partial was added
    // The largest permitted size is accepted, which fixes the limit from the other side.
    big.m_Cfgs.resize(65535);
    model->AppendPair(big);
    EXPECT_EQ(pairs + 1, model->GetPairCount());
}

TEST(NuvexModel, NewIteratorCollectsThePairsOfTheNewWindow)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    FillAssm(model->GetAssm(), SnpChrs(6));
    SetWindow(*model);
    const uint32_t all = model->GetPairCount();
    // Both sites of a pair must lie in the window, so 120 to 139 yields fewer pairs than the full
    // span but still some at distance 10 or more.
    SetWindow(*model, 120, 139);
    const uint32_t part = model->GetPairCount();
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, all);
    // The lambda sets the window and evaluates in one expression. Sites in 100 to 105 are at most
    // 5 apart, so no pairs remain from the earlier windows and the sum is exactly 0.
    EXPECT_EQ(0.0, [&] {
        SetWindow(*model, 100, 105);  // too short for mindist 10
        return model->LogLikelihood(Params(0.01, 0.001));
    }());
}

TEST(NuvexModel, GridStopsAtTheTableRhoRange)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eCrossover);
    // One pair, 1000 apart: pair rho = 1000 rho.
    FillAssm(model->GetAssm(),
             {{{100, "A"}, {1100, "A"}}, {{100, "C"}, {1100, "C"}}, {{100, "A"}, {1100, "C"}}});
    SetWindow(*model);
    // Pair rhos up to 1.5 times the table's largest value are still served. GridRho rises with the
    // row, so the first row beyond the limit marks where the grid must end.
    const double limit = 1.5 * model->GetProbs().GetRhoValues().back();
    size_t alive = 0;
    while (alive < CNUVEXmodel::kGridSize && 1000 * CNUVEXmodel::GridRho(alive) <= limit)
        ++alive;
    // Makes sure the table really cuts this grid, otherwise the size check below would prove
    // nothing about truncation.
    ASSERT_LT(alive, CNUVEXmodel::kGridSize);

    std::vector<SGridRow> rows;
    model->LikelihoodGrid(Params(0.01, 0.001), rows);
    ASSERT_EQ(alive, rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(CNUVEXmodel::GridRho(static_cast<unsigned>(i)), rows[i].m_Params.m_Rho) << i;
        EXPECT_NEAR(model->LogLikelihood(rows[i].m_Params), rows[i].m_LogLik, kLogLikTol) << i;
    }
    // A single evaluation beyond the range throws, while the grid just ends early. Row 49 has rho
    // 0.5, which makes a pair rho of 500 at this distance.
    EXPECT_THROW(model->LogLikelihood(Params(0.01, CNUVEXmodel::GridRho(49))), std::range_error);
}

TEST(NuvexModel, SpectrumLikelihoodSumsTheColumnsAndLeavesThePairsAlone)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    FillAssm(model->GetAssm(), SnpChrs(6));
    SetWindow(*model);
    const double composite = model->LogLikelihood(Params(0.01, 0.001));

    CSpectrumLikelihood columns(*model);
    // The expected value is built from the neutral spectrum with the same theta of 0.01, adding
    // the log of each column's site likelihood. Rho plays no part in it.
    CFSNeutral spectrum;
    spectrum.SetParam(0) = 0.01;
    double expected = 0;
    for (CAssm_CI it(model->GetCI()); it.good(); ++it)
        expected += std::log(SiteLik(it.GetColumn(), spectrum, false));
    EXPECT_NEAR(expected, columns.LogLikelihood(Params(0.01, 0.001)), kLogLikTol);
    // The pair model accepts theta up to 1, but the spectrum likelihood already rejects 0.5, so
    // its valid range is narrower.
    EXPECT_THROW_MSG(columns.LogLikelihood(Params(0.5, 0.001)), std::range_error, "");
    std::vector<SGridRow> rows;
    // The spectrum likelihood offers no rho grid, and asking for one is an error in the calling
    // code.
    EXPECT_THROW(columns.LikelihoodGrid(Params(0.01, 0.001), rows), std::logic_error);

    EXPECT_EQ(composite, model->LogLikelihood(Params(0.01, 0.001)));
}

TEST(NuvexModel, DepthWarningOncePerPass)
{
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    FillAssm(model->GetAssm(), SnpChrs(9));  // one chromosome more than the table
    SModelSettings drop;
    // Pairs deeper than the table are now dropped instead of split. Every second site is at 110 or
    // later, where all nine chromosomes have a call, so every pair is too deep for the table of
    // eight and the likelihood is an empty sum of 0.
    drop.m_SplitDeep = false;
    model->SetSettings(drop);
    testing::internal::CaptureStderr();
    SetWindow(*model);
    EXPECT_EQ(0.0, model->LogLikelihood(Params(0.01, 0.001)));
    SetWindow(*model);  // a new cache, same run: no second warning
    EXPECT_EQ(0.0, model->LogLikelihood(Params(0.01, 0.001)));
    const std::string cachePass = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kDepthWarning, cachePass);

    // The grid pass keeps track of its warning separately from the cache pass: it warns again
    // although the cache already did, but only once over two grids.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        std::vector<SGridRow> rows;
        model->LikelihoodGrid(Params(0.01, 0.001), rows);
    }
    EXPECT_EQ(kDepthWarning, testing::internal::GetCapturedStderr());
}

TEST(NuvexModel, DepthTheTableCannotServeWritesDump)
{
    testutil::CTempDir dir;
    // The dump is written to the working directory, so the test moves into a temporary one. The
    // directory is declared first and thus outlives the change of working directory.
    testutil::CWorkingDir cwd(dir.Path());
    auto model = LoadModel("lk_n8_t0.01.txt", eGeneConversion);
    FillAssm(model->GetAssm(), {{{100, "ACGTACGTACGT", 33}}});
    SetWindow(*model);
    // Appending directly bypasses the walk, which would split or drop such a pair. The 5 + 4
    // chromosomes reach the table lookup and exceed its depth. The append has to follow SetWindow,
    // which starts a new collection of pairs.
    SSitePair deep;  // nine chromosomes against a table of eight
    deep.m_Dist = 10;
    T2LocusConfig cfg;
    cfg.m_Counts[e00] = 5;
    cfg.m_Counts[e11] = 4;
    deep.m_Cfgs.emplace_back(cfg, 0.0);
    model->AppendPair(deep);

    // The model only throws; the run leaves the reads behind.
    EXPECT_THROW(model->LogLikelihood(Params(0.01, 0.001)), CDepthBeyondTableError);
    EXPECT_FALSE(std::ifstream(dir.Path() + "/dump.xml").good());
    // The wrapper writes the dump when the evaluation overflows the table and still lets the error
    // through, so the caller learns of the failure.
    EXPECT_THROW(DumpOnTableOverflow(model->GetAssm(),
                                     [&] { return model->LogLikelihood(Params(0.01, 0.002)); }),
                 std::overflow_error);
    const std::string dump = testutil::ReadFile(dir.Path() + "/dump.xml");
    EXPECT_NE(std::string::npos, dump.find("Contig")) << dump;
    EXPECT_NE(std::string::npos, dump.find("ACGTACGTACGT")) << dump;
}

}  // namespace

namespace {

// Loads the larger example table, which holds the eight chromosomes of the block test without
// splitting pairs, so each pair counts once.
std::unique_ptr<CNUVEXmodel> LoadExampleModel(ERecombModel recomb)
{
    std::ifstream lk(testutil::SourcePath("example/lk_n20_t0.01.txt"));
    return std::make_unique<CNUVEXmodel>(lk, recomb, 10);
}

}  // namespace

// The block curves of the surface pass: the same rows as the plain grid, each
// pair in the block of its first site, the blocks summing to the rows; and
// -first-stop keeping only the pairs of the first sites up to it in both passes.
TEST(NuvexModel, BlockCurvesSplitTheGridByFirstSite)
{
    auto model = LoadExampleModel(eGeneConversion);
    FillAssm(model->GetAssm(), SnpChrs(8));
    SetWindow(*model);
    const SParams params = Params(0.01, 0.001);

    // Positions count from 1, so block k of length 10 covers 10k + 1 to 10k + 10: position 120
    // gives 119 / 10 = 11, and 121 gives 12.
    std::map<uint32_t, uint64_t> pairsByBlock;  // block index -> pairs
    SPairWalkParams walk;
    // Only the depth comes from the model. The other walk parameters keep their defaults, so the
    // counts below agree only while those defaults select the same pairs as the model does.
    walk.m_MaxDepth = model->GetProbs().GetMaxDepth();
    SDepthDrops drops;
    WalkSitePairs(model->GetCI(), walk, drops,
                  [&](const SSitePair& pair) { ++pairsByBlock[(pair.m_Pos - 1) / 10]; });
    ASSERT_GE(pairsByBlock.size(), 3u);

    std::vector<SGridRow> plain, rows;
    model->LikelihoodGrid(params, plain);
    SBlockCurves blocks;
    blocks.m_BlockLen = 10;
    model->LikelihoodGridBlocks(params, rows, blocks);
    ASSERT_EQ(plain.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(plain[r].m_LogLik, rows[r].m_LogLik) << "row " << r;

    // The map iterates in rising block order and has no empty blocks. Matching it entry by entry
    // therefore requires the curves to be sorted by index and to leave out blocks without pairs.
    ASSERT_EQ(pairsByBlock.size(), blocks.m_Blocks.size());
    std::vector<double> sum(rows.size(), 0.0);
    size_t b = 0;
    for (const auto& expected : pairsByBlock) {
        const SBlockCurve& block = blocks.m_Blocks[b++];
        EXPECT_EQ(expected.first, block.m_Index);
        EXPECT_EQ(expected.second, block.m_Pairs) << "block " << block.m_Index;
        ASSERT_EQ(rows.size(), block.m_LogLik.size());
        for (size_t r = 0; r < rows.size(); ++r)
            sum[r] += block.m_LogLik[r];
    }
    // Summing by block adds the same terms in a different grouping, so only closeness can be
    // expected here, unlike the exact match with the plain grid.
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_NEAR(rows[r].m_LogLik, sum[r], kLogLikTol) << "row " << r;

    // Only first sites up to 120: the blocks up to 111-120, in both passes.
    uint64_t upTo120 = 0;
    for (const auto& entry : pairsByBlock)
        upTo120 += entry.first <= 11 ? entry.second : 0;
    // The limit applies to the first site alone, whose partner may lie beyond 120. It takes effect
    // without a new iterator, as the pair count shows.
    model->SetFirstStop(120);
    EXPECT_EQ(upTo120, model->GetPairCount());
    SBlockCurves limited;
    limited.m_BlockLen = 10;
    std::vector<SGridRow> limitedRows;
    model->LikelihoodGridBlocks(params, limitedRows, limited);
    ASSERT_FALSE(limited.m_Blocks.empty());
    EXPECT_EQ(11u, limited.m_Blocks.back().m_Index);
    // The first block lies entirely below the limit, so its curve must not change. One row is
    // enough to notice lost or added pairs.
    EXPECT_NEAR(limited.m_Blocks.front().m_LogLik[5], blocks.m_Blocks.front().m_LogLik[5],
                kLogLikTol);

    // The block index is a division by the length, so zero has to be rejected before any pair is
    // assigned.
    SBlockCurves zero;
    zero.m_BlockLen = 0;
    EXPECT_THROW_MSG(model->LikelihoodGridBlocks(params, limitedRows, zero), std::runtime_error,
                     "The block length must be at least 1");
}

// A grid cut short by the table's rho range leaves every block curve with the
// points the grid keeps.
TEST(NuvexModel, BlockCurvesFollowTheGridCut)
{
    auto model = LoadExampleModel(eCrossover);
    FillAssm(model->GetAssm(),
             {{{100, "A"}, {1100, "A"}}, {{100, "C"}, {1100, "C"}}, {{100, "A"}, {1100, "C"}}});
    SetWindow(*model);
    std::vector<SGridRow> rows;
    SBlockCurves blocks;
    blocks.m_BlockLen = 50;
    model->LikelihoodGridBlocks(Params(0.01, 0.001), rows, blocks);
    // Confirms that the cut happened. The single pair is 1000 apart, so its rho passes the table's
    // range before the last grid row.
    ASSERT_LT(rows.size(), CNUVEXmodel::kGridSize);
    ASSERT_EQ(1u, blocks.m_Blocks.size());
    EXPECT_EQ(1u, blocks.m_Blocks[0].m_Index);  // position 100 lies in 51-100
    EXPECT_EQ(1u, blocks.m_Blocks[0].m_Pairs);
    ASSERT_EQ(rows.size(), blocks.m_Blocks[0].m_LogLik.size());
    // The block holds the only pair, so its curve is the grid itself and can be compared exactly.
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(rows[r].m_LogLik, blocks.m_Blocks[0].m_LogLik[r]) << "row " << r;
}

// A row that the theta rescaling could not make fails an evaluation with the
// table's own message.
TEST(CfgRows, MissingRescaledValueIsTheTablesError)
{
    std::istringstream in(tabletext::UnrescalableText());
    C2LocusProbs probs(in);
    CCfgRows rows(probs);
    const uint32_t id = rows.Resolve(Make2LocusConfig(0, 0, 3, 0));
    // Filling for theta 0.2 does not throw even though the value cannot be made. The error
    // surfaces only when the configuration is evaluated below, so unusable rows do no harm unless
    // a pair needs them.
    rows.Fill(0.2, 2);
    // A log weight of 0 is weight 1, so the pair consists of this one configuration and its
    // missing value cannot be covered by another.
    const float logWeight = 0;
    double scratch[2];
    EXPECT_THROW_MSG(rows.PairLogLik(&id, &logWeight, 1, rows.Locate(30), scratch),
                     std::runtime_error,
                     "Cannot rescale the two-locus probabilities from the table's theta 0.01 to "
                     "theta 0.2 at depth 3: nothing is left for the configurations with both "
                     "sites monomorphic (theta too far from the table's)");
}
