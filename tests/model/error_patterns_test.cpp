// The error-pattern enumeration: standard orientation, weights, the cut-off
// and both pruning rules (checked against a plain enumeration of every
// subset), and the merge of equal configurations.
#include "model/error_patterns.hpp"

#include <gsl/gsl_sf_gamma.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>

#include "model_test_util.hpp"
#include "twolocus/log_math.hpp"

using modeltest::CountsText;
using modeltest::MakeCalls;
using modeltest::SChrCalls;

namespace {

// Weights are sums of a few logarithms; this only absorbs rounding.
const double kWeightTol = 1e-12;

T2LocusConfig Cfg(std::initializer_list<unsigned> counts)
{
    T2LocusConfig cfg;
    int c = 0;
    for (unsigned v : counts)
        cfg.m_Counts[c++] = static_cast<uint8_t>(v);
    return cfg;
}

// ln of the multinomial coefficient N! / prod(c!).
double LnCoef(const T2LocusConfig& cfg)
{
    unsigned n = 0;
    double sum = 0;
    for (uint8_t c : cfg.m_Counts) {
        n += c;
        sum += gsl_sf_lnfact(c);
    }
    return gsl_sf_lnfact(n) - sum;
}

TEST(ErrorPatterns, StandardOrientation)
{
    const struct {
        T2LocusConfig m_In;
        const char* m_Out;
    } cases[] = {
        {Cfg({0, 1, 2, 3, 4, 5, 6, 7}), "3.1.2.0.7.6.5.4"},
        {Cfg({1, 2, 3, 4, 0, 0, 0, 0}), "4.2.3.1.0.0.0.0"},
        {Cfg({1, 1, 2, 2, 0, 0, 0, 0}), "2.1.2.1.0.0.0.0"},
        {Cfg({1, 2, 2, 1, 0, 0, 0, 0}), "2.1.1.2.0.0.0.0"},
        {Cfg({2, 1, 1, 2, 0, 0, 0, 0}), "2.1.1.2.0.0.0.0"},  // already standard
    };
    for (const auto& c : cases) {
        T2LocusConfig cfg = c.m_In;
        StandardOrientation(cfg);
        EXPECT_EQ(c.m_Out, CountsText(cfg.m_Counts)) << "input " << CountsText(c.m_In.m_Counts);
    }
}

struct SExplicitCase {
    const char* m_Name;
    std::vector<SChrCalls> m_Chrs;
    double m_Small;
    std::vector<std::pair<const char*, std::function<double()>>> m_Entries;  // counts, weight
};

TEST(ErrorPatterns, ExplicitCases)
{
    const double e50 = 1e-5;  // q 50
    const double e20 = 0.01;  // q 20
    const SExplicitCase cases[] = {
        // Every error far below the cut-off: only the observed configuration.
        {"q 50 everywhere",
         {{'A', 50, 'A', 50}, {'A', 50, 'A', 50}, {'C', 50, 'C', 50}, {'A', 50, ' ', -1}},
         1e-4,
         {{"2.0.0.1.1.0.0.0",
           [&] {
               return 7 * std::log1p(-e50) - LnCoef(Cfg({2, 0, 0, 1, 1, 0, 0, 0}));
           }}}},
        // q 0 (error 1): the best pattern flips that base; the empty pattern has P 0.
        {"one q 0 base",
         {{'A', 50, 'A', 50}, {'A', 50, 'A', 50}, {'C', 0, 'C', 50}},
         1e-4,
         {{"2.0.1.0.0.0.0.0",
           [&] {
               return 5 * std::log1p(-e50) - LnCoef(Cfg({2, 0, 1, 0, 0, 0, 0, 0}));
           }}}},
        // Two q 0 bases: size 1 fails at its first subset, but h = 2 keeps the
        // enumeration going to size 2, where both flip.
        {"two q 0 bases",
         {{'A', 50, 'A', 50}, {'A', 50, 'A', 50}, {'C', 0, 'C', 0}},
         1e-4,
         {{"3.0.0.0.0.0.0.0",
           [&] {
               return 4 * std::log1p(-e50) - LnCoef(Cfg({3, 0, 0, 0, 0, 0, 0, 0}));
           }}}},
        {"small 1 accepts nothing", {{'A', 30, 'A', 30}, {'C', 30, 'C', 30}}, 1, {}},
        // Flipping site 1 of either q 20 chromosome gives the same configuration:
        // one entry with the two patterns added.
        {"equal patterns merge",
         {{'A', 20, 'A', 50}, {'A', 20, 'A', 50}, {'C', 50, 'C', 50}, {'C', 50, 'C', 50}},
         1e-3,
         {{"2.0.0.2.0.0.0.0",
           [&] {
               const double p = std::pow(1 - e20, 2) * std::pow(1 - e50, 6);
               return std::log(p) - LnCoef(Cfg({2, 0, 0, 2, 0, 0, 0, 0}));
           }},
          {"2.0.1.1.0.0.0.0",
           [&] {
               const double p = e20 * (1 - e20) * std::pow(1 - e50, 6);
               return std::log(p) + std::log(2.0) - LnCoef(Cfg({2, 0, 1, 1, 0, 0, 0, 0}));
           }}}},
    };
    for (const SExplicitCase& c : cases) {
        auto calls = MakeCalls(c.m_Chrs);
        CQualCfg qc(calls.m_Calls1, calls.m_Calls2);
        TWeightedCfgs out;
        EnumerateErrorPatterns(qc, c.m_Small, out);
        EXPECT_EQ(!c.m_Entries.empty(), BestPatternPasses(qc, c.m_Small)) << c.m_Name;
        ASSERT_EQ(c.m_Entries.size(), out.size()) << c.m_Name;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(c.m_Entries[i].first, CountsText(out[i].first.m_Counts)) << c.m_Name;
            EXPECT_NEAR(c.m_Entries[i].second(), out[i].second, kWeightTol) << c.m_Name;
        }
    }
}

// Plain enumeration: every subset of every size in lexicographic order, with
// the alleles of each chromosome flipped and the configuration recounted.
// Stops after a size above h whose best subset fails, as the pruned
// enumeration does.
std::map<std::string, double> Reference(const CQualCfg& qc, double small)
{
    const auto& obs = qc.GetObs();
    const size_t n = obs.size();
    double best = 1;
    size_t h = 0;
    for (const SQualChr* o : obs) {
        best *= std::max(o->m_Err, 1 - o->m_Err);
        h += o->m_Err > 0.5;
    }
    const double cut = small * best;

    // Keys are the counts as text; counts stay below 10 here, so text order is byte order.
    std::map<std::string, double> merged;
    std::vector<size_t> subset;
    auto evaluate = [&]() -> bool {
        double p = 1;
        std::vector<bool> wrong(n, false);
        for (size_t k : subset)
            wrong[k] = true;
        for (size_t k = 0; k < n; ++k)
            p *= wrong[k] ? obs[k]->m_Err : 1 - obs[k]->m_Err;
        if (!(p > cut))
            return false;
        // Alleles per site of each observation, flipped where wrong; a
        // chromosome is keyed by its first-site observation when it has one.
        T2LocusConfig cfg;
        for (size_t k = 0; k < n; ++k) {
            const SQualChr* o = obs[k];
            const E2LocusCat cat = o->m_Cat;
            if (o->m_Mate == nullptr) {
                int allele = (cat == e1x || cat == ex1) ? 1 : 0;
                allele ^= wrong[k] ? 1 : 0;
                const bool site1 = cat == e0x || cat == e1x;
                ++cfg.m_Counts[site1 ? (allele ? e1x : e0x) : (allele ? ex1 : ex0)];
            } else if (o->m_AtSite1) {
                int a1 = (cat == e10 || cat == e11) ? 1 : 0;
                int a2 = (cat == e01 || cat == e11) ? 1 : 0;
                a1 ^= wrong[k] ? 1 : 0;
                a2 ^= wrong[o->m_Mate->m_Index] ? 1 : 0;
                ++cfg.m_Counts[a1 * 2 + a2];
            }
        }
        StandardOrientation(cfg);
        const double w = std::log(p) - LnCoef(cfg);
        const std::string key = CountsText(cfg.m_Counts);
        auto it = merged.find(key);
        if (it == merged.end())
            merged[key] = w;
        else
            it->second = LogAdd(it->second, w);
        return true;
    };
    std::function<void(size_t, size_t)> combos = [&](size_t from, size_t left) {
        if (left == 0) {
            evaluate();
            return;
        }
        for (size_t k = from; k + left <= n; ++k) {
            subset.push_back(k);
            combos(k + 1, left - 1);
            subset.pop_back();
        }
    };
    for (size_t j = 0; j <= n; ++j) {
        if (j > h) {
            subset.clear();
            for (size_t k = 0; k < j; ++k)
                subset.push_back(k);
            const auto before = merged;
            const bool firstPasses = evaluate();
            merged = before;
            subset.clear();
            if (!firstPasses)
                break;
        }
        combos(0, j);
    }
    return merged;
}

// 2 to 1 + `spread` chromosomes with q-scores from `quals`, seen at both
// sites or at one; each base is the minor one with odds 1 in `odds`, and the
// first chromosome carries the major ones at both sites.
std::vector<SChrCalls> RandomChrs(std::mt19937& rng, const int (&quals)[11], unsigned spread,
                                  unsigned odds)
{
    std::vector<SChrCalls> chrs;
    const int count = 2 + static_cast<int>(rng() % spread);
    for (int i = 0; i < count; ++i) {
        const int kind = static_cast<int>(rng() % 5);  // 0-2 both sites, 3 site 1, 4 site 2
        SChrCalls c{rng() % odds ? 'A' : 'C', quals[rng() % 11], rng() % odds ? 'G' : 'T',
                    quals[rng() % 11]};
        if (kind == 3)
            c.m_Q2 = -1;
        if (kind == 4)
            c.m_Q1 = -1;
        chrs.push_back(c);
    }
    chrs.front() = {'A', quals[rng() % 11], 'G', quals[rng() % 11]};
    return chrs;
}

TEST(ErrorPatterns, PrunedEnumerationMatchesEverySubset)
{
    std::mt19937 rng(12345);
    const int quals[] = {0, 1, 3, 7, 10, 13, 17, 20, 24, 30, 40};
    const double smalls[] = {1e-2, 1e-4, 1e-6};
    for (int trial = 0; trial < 300; ++trial) {
        auto calls = MakeCalls(RandomChrs(rng, quals, 6, 2));
        CQualCfg qc(calls.m_Calls1, calls.m_Calls2);
        // Every other trial also drops bad bases, so that mates turned single appear.
        if (trial % 2 == 1 && !qc.ApplyFilters(2, 0.010001))
            continue;
        const double small = smalls[trial % 3];
        TWeightedCfgs out;
        EnumerateErrorPatterns(qc, small, out);
        const std::map<std::string, double> expected = Reference(qc, small);
        ASSERT_EQ(expected.size(), out.size()) << "trial " << trial;
        size_t i = 0;
        for (const auto& entry : expected) {
            EXPECT_EQ(entry.first, CountsText(out[i].first.m_Counts)) << "trial " << trial;
            EXPECT_NEAR(entry.second, out[i].second, kWeightTol) << "trial " << trial;
            ++i;
        }
    }
}

// The one-pass enumeration of the usual pair, on observations in merge
// order, gives what the full enumeration gives on the sorted ones (and
// counts the patterns that one evaluates); it declines the pairs it cannot
// decide alone (three flips that pass, a pattern on the cut) and leaves
// their output untouched.
TEST(ErrorPatterns, FewFlipsMatchTheFullEnumeration)
{
    CountErrorPatterns(true);
    std::mt19937 rng(777);
    const int quals[] = {3, 10, 17, 20, 24, 27, 30, 33, 36, 40, 45};
    const double smalls[] = {1e-2, 1e-4, 1e-6};
    int taken = 0;
    int declined = 0;
    for (int trial = 0; trial < 600; ++trial) {
        auto calls = MakeCalls(RandomChrs(rng, quals, 12, 4));
        const double small = smalls[trial % 3];
        CQualCfg sorted(calls.m_Calls1, calls.m_Calls2);
        TWeightedCfgs expected;
        const uint64_t before = ErrorPatternCount();
        EnumerateErrorPatterns(sorted, small, expected);
        const uint64_t patterns = ErrorPatternCount() - before;
        CQualCfg unsorted;
        unsorted.AssignUnsorted(calls.m_Calls1, calls.m_Calls2);
        TWeightedCfgs out{{T2LocusConfig(), 1.5}};  // kept ahead of what is appended
        const uint64_t fewBefore = ErrorPatternCount();
        const bool few = EnumerateFewFlips(unsorted, small, out);
        if (few) {
            EXPECT_EQ(patterns, ErrorPatternCount() - fewBefore) << "trial " << trial;
        } else {
            ++declined;
            EXPECT_EQ(1u, out.size()) << "trial " << trial;
            continue;
        }
        ++taken;
        ASSERT_EQ(expected.size() + 1, out.size()) << "trial " << trial;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(CountsText(expected[i].first.m_Counts), CountsText(out[i + 1].first.m_Counts))
                << "trial " << trial;
            EXPECT_NEAR(expected[i].second, out[i + 1].second, kWeightTol) << "trial " << trial;
        }
    }
    // Both ways are exercised.
    EXPECT_GT(taken, 50);
    EXPECT_GT(declined, 100);

    // Bases of q 10 (ratio 0.11): two together pass a cut of 1e-4, three
    // too, which the one pass declines.
    const auto onePass = [](std::vector<SChrCalls> chrs, double small) {
        auto calls = MakeCalls(chrs);
        CQualCfg qc;
        qc.AssignUnsorted(calls.m_Calls1, calls.m_Calls2);
        TWeightedCfgs out;
        return EnumerateFewFlips(qc, small, out);
    };
    EXPECT_TRUE(onePass({{'A', 10, 'G', 40}, {'A', 10, 'G', 40}, {'C', 40, 'T', 40}}, 1e-4));
    EXPECT_FALSE(onePass({{'A', 10, 'G', 10}, {'A', 10, 'G', 40}, {'C', 40, 'T', 40}}, 1e-4));
    EXPECT_TRUE(onePass({{'A', 30, 'G', 30}, {'A', 30, 'G', 40}, {'C', 40, 'T', 40}}, 1e-4));
    // A single flip exactly on the cut, and a cut above one half.
    const double e20 = QualToErr(20);
    EXPECT_FALSE(onePass({{'A', 20, 'G', 40}, {'C', 40, 'T', 40}}, e20 / (1 - e20)));
    EXPECT_FALSE(onePass({{'A', 30, 'G', 40}, {'C', 40, 'T', 40}}, 0.6));
}

// The one pass straight from the calls takes exactly the pairs that the
// CQualCfg route of ComputeSitePair gives to EnumerateFewFlips (not too
// deep, few bad bases, a chromosome seen at both sites, one pass possible),
// with the same chromosome count, the same configurations and bit-identical
// weights, and counts the same patterns.
TEST(ErrorPatterns, FewFlipsFromCallsMatchTheQualCfgRoute)
{
    CountErrorPatterns(true);
    const struct {
        const char* m_Name;
        int m_Quals[11];
        unsigned m_Spread;  ///< chromosomes: 2 to m_Spread + 1
        unsigned m_Odds;    ///< one call in m_Odds has the other allele
        unsigned m_MaxDepth;
    } cases[] = {
        {"high q", {30, 31, 33, 34, 35, 36, 37, 38, 39, 40, 41}, 24, 6, 50},
        {"low q", {2, 3, 6, 10, 17, 20, 24, 30, 35, 38, 40}, 12, 3, 50},
        {"mixed q", {5, 12, 20, 28, 30, 33, 35, 37, 40, 40, 300}, 20, 4, 50},
        {"deep", {20, 25, 30, 33, 35, 36, 37, 38, 39, 40, 40}, 70, 5, 40},
    };
    std::mt19937 rng(2026);
    int declined = 0;
    for (const auto& c : cases) {
        int taken = 0;
        for (int trial = 0; trial < 400; ++trial) {
            auto calls = MakeCalls(RandomChrs(rng, c.m_Quals, c.m_Spread, c.m_Odds));
            if (calls.m_Calls1.empty() || calls.m_Calls2.empty())
                continue;
            const double small = trial % 2 ? 1e-4 : 1e-6;
            const unsigned maxBad = trial % 3 == 0 ? 1 : 5;
            const double badProb = BadProbThreshold(20);

            CQualCfg qc;
            qc.AssignUnsorted(calls.m_Calls1, calls.m_Calls2);
            const T2LocusConfig& obs = qc.GetCfg();
            const bool shared = obs[e00] + obs[e01] + obs[e10] + obs[e11] != 0;
            TWeightedCfgs expected;
            const uint64_t before = ErrorPatternCount();
            const bool want = !qc.IsOverfull() && qc.GetChrCount() <= c.m_MaxDepth &&
                              qc.CountAbove(badProb) <= maxBad && shared &&
                              EnumerateFewFlips(qc, small, expected);
            const uint64_t patterns = ErrorPatternCount() - before;

            TWeightedCfgs out{{T2LocusConfig(), 1.5}};  // kept ahead of what is appended
            unsigned chrs = 0;
            const uint64_t fewBefore = ErrorPatternCount();
            const bool got = EnumerateFewFlipsCalls(
                calls.m_Calls1, calls.m_Calls2, {small, c.m_MaxDepth, maxBad, badProb}, out, chrs);
            ASSERT_EQ(want, got) << c.m_Name << " trial " << trial;
            if (!got) {
                ++declined;
                EXPECT_EQ(1u, out.size()) << c.m_Name << " trial " << trial;
                continue;
            }
            ++taken;
            EXPECT_EQ(qc.GetChrCount(), chrs) << c.m_Name << " trial " << trial;
            EXPECT_EQ(patterns, ErrorPatternCount() - fewBefore) << c.m_Name << " trial " << trial;
            ASSERT_EQ(expected.size() + 1, out.size()) << c.m_Name << " trial " << trial;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(CountsText(expected[i].first.m_Counts),
                          CountsText(out[i + 1].first.m_Counts))
                    << c.m_Name << " trial " << trial;
                EXPECT_EQ(expected[i].second, out[i + 1].second) << c.m_Name << " trial " << trial;
            }
        }
        EXPECT_GT(taken, 10) << c.m_Name;
    }
    // Pairs the one pass declines, for each of its reasons, are exercised too.
    EXPECT_GT(declined, 200);
}

}  // namespace
