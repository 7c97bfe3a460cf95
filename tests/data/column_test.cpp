// Column summaries: the distribution of the number of wrong calls (against a
// literal subset enumeration with its two cut rules) and the minor-count
// likelihoods.
#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "data/column.hpp"
#include "test_util.hpp"

namespace {

/// Different summation orders of the same positive terms.
const double kRoundingTol = 1e-12;

std::vector<SBaseCall> MakeCalls(const std::vector<std::pair<ENuc, uint16_t>>& spec)
{
    std::vector<SBaseCall> calls;
    for (const auto& s : spec)
        calls.push_back(SBaseCall{nullptr, s.first, s.second});
    return calls;
}

/// The distribution as defined: every subset of each size enumerated (for
/// equal q-scores the binomial law, which is the same sum), with the tail cut.
std::vector<double> EnumeratedDist(const std::vector<uint16_t>& quals)
{
    const unsigned int g = static_cast<unsigned int>(quals.size());
    std::vector<double> err;
    for (uint16_t q : quals)
        err.push_back(std::pow(10.0, -q / 10.0));
    const bool equal = g > 0 && std::count(quals.begin(), quals.end(), quals[0]) == g;
    std::vector<double> out(g + 1, 0.0);
    double best = 0.0;
    for (unsigned int i = 0; i <= g; ++i) {
        if (i > 0 && !(out[i - 1] > 1e-10) && best != 0.0)
            continue;
        if (equal) {
            out[i] = gsl_sf_choose(g, i) * std::pow(err[0], i) * std::pow(1.0 - err[0], g - i);
        } else {
            std::vector<bool> wrong(g, false);
            std::fill(wrong.begin(), wrong.begin() + i, true);
            do {
                double prod = 1.0;
                for (unsigned int c = 0; c < g; ++c)
                    prod *= wrong[c] ? err[c] : 1.0 - err[c];
                out[i] += prod;
            } while (std::prev_permutation(wrong.begin(), wrong.end()));
        }
        best = std::max(best, out[i]);
    }
    return out;
}

std::string Text(const std::vector<uint16_t>& quals)
{
    std::string text = "q-scores:";
    for (uint16_t q : quals)
        text += " " + std::to_string(q);
    return text;
}

TEST(ErrCountDistTest, MatchesTheSubsetEnumeration)
{
    const std::vector<std::vector<uint16_t>> cases = {
        {},
        {20},
        {0},
        {3, 40, 12, 20, 7, 33, 2, 25, 15, 30, 10, 0},
        std::vector<uint16_t>(25, 3),    // middle counts, 5 million subsets each
        std::vector<uint16_t>(500, 20),  // a deep column: 3 or more wrong calls count too
        std::vector<uint16_t>(25, 0),    // all certainly wrong: nothing is above 0 until the end
        std::vector<uint16_t>(20, 30),   // the tail falls under 1e-10
        std::vector<uint16_t>(26, 1),
    };
    for (const auto& quals : cases) {
        std::vector<SBaseCall> calls;
        for (uint16_t q : quals)
            calls.push_back(SBaseCall{nullptr, eA, q});
        std::vector<const SBaseCall*> group;
        for (const SBaseCall& c : calls)
            group.push_back(&c);
        std::vector<double> got(quals.size() + 1, 0.0);
        CColumn::ErrCountDist(group, got);
        const std::vector<double> want = EnumeratedDist(quals);
        ASSERT_EQ(got.size(), want.size()) << Text(quals);
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(got[i], want[i], kRoundingTol * std::max(1.0, want[i]))
                << Text(quals) << ", count " << i;
            EXPECT_EQ(got[i] == 0.0, want[i] == 0.0) << Text(quals) << ", count " << i;
        }
    }
}

TEST(MinorLikTest, Values)
{
    const struct {
        const char* what;
        std::vector<std::pair<ENuc, uint16_t>> calls;
        std::vector<double> want;
    } cases[] = {
        {"no calls", {}, {1.0}},
        {"one call q 20", {{eG, 20}}, {0.99, 0.01}},
        {"A q20, C q30", {{eA, 20}, {eC, 30}}, {0.00099, 0.49451, 0.00999}},
        {"C q30, A q20 (order free)", {{eC, 30}, {eA, 20}}, {0.00099, 0.49451, 0.00999}},
        {"a certainly wrong call", {{eT, 0}}, {0.0, 1.0}},
        {"two sure calls", {{eA, 65535}, {eC, 65535}}, {0.0, 0.5, 0.0}},
    };
    for (const auto& c : cases) {
        CColumn col;
        col.m_Calls = MakeCalls(c.calls);
        col.BuildMinorLik();
        ASSERT_EQ(col.m_MinorLik.size(), c.want.size()) << c.what;
        for (size_t k = 0; k < c.want.size(); ++k)
            EXPECT_NEAR(col.m_MinorLik[k], c.want[k], kRoundingTol) << c.what << ", k " << k;
    }
}

TEST(MinorLikTest, DeepColumnStaysFinite)
{
    // 1200 calls: binomial coefficients beyond the double range.
    CColumn col;
    for (int i = 0; i < 1200; ++i)
        col.m_Calls.push_back(SBaseCall{nullptr, i % 7 == 0 ? eC : eA, 30});
    col.BuildMinorLik();
    ASSERT_EQ(col.m_MinorLik.size(), 1201u);
    for (double v : col.m_MinorLik)
        EXPECT_TRUE(std::isfinite(v) && v >= 0.0);
}

TEST(MinorLikTest, ColumnBeyondTheDoubleRangeIsScaled)
{
    // 3000 calls, half of them minor: every value / C(3000, k) underflows, so
    // the values are divided by the largest and the factor kept apart.
    CColumn col;
    for (int i = 0; i < 3000; ++i)
        col.m_Calls.push_back(SBaseCall{nullptr, i % 2 == 0 ? eC : eA, 30});
    col.BuildMinorLik();
    ASSERT_EQ(col.m_MinorLik.size(), 3001u);
    EXPECT_EQ(1.0, *std::max_element(col.m_MinorLik.begin(), col.m_MinorLik.end()));
    EXPECT_TRUE(std::isfinite(col.m_MinorLogScale) && col.m_MinorLogScale < -700);

    // An ordinary column keeps its values as they are.
    CColumn small;
    small.m_Calls = MakeCalls({{eA, 20}, {eC, 30}});
    small.BuildMinorLik();
    EXPECT_EQ(0.0, small.m_MinorLogScale);
}

}  // namespace
