// The maximum-likelihood search on small analytic likelihoods.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/errors.hpp"
#include "estimate/find_mle.hpp"
#include "test_util.hpp"

namespace {

// A likelihood given as a function of the parameter vector; records every
// vector it is asked about (including rejected ones).
class CFakeModel : public CLikelihoodModel {
public:
    explicit CFakeModel(std::function<double(const CParams&)> ll) : m_LL(std::move(ll)) {}
    double LogLikelihood(const CParams& params) override
    {
        m_Asked.push_back(params);
        if (params[0] < 0 || params[1] < 0)
            throw CParamDomainError("Error: Negative parameters don't make any sense!");
        return m_LL(params);
    }
    void LikelihoodGrid(const CParams&, std::vector<SGridRow>&) override {}
    std::vector<CParams> m_Asked;

private:
    std::function<double(const CParams&)> m_LL;
};

const CParams kStart = {0.01, 0.001, 0, 500};
const std::vector<unsigned int> kRho = {1};
const double kRhoTol = 1e-4;
// The simplex stops once its size is below the tolerance; the optimum lies
// within a few simplex sizes of the reported vertex.
const double kFoundTol = 5e-4;

TEST(FindMLE, FindsInteriorMaximum)
{
    struct SCase {
        const char* name;
        std::vector<unsigned int> freeIdx;
        double tolerance;
        CParams expect;
    };
    const std::vector<SCase> cases = {
        {"rho", {1}, 1e-4, {0.01, 0.05, 0, 500}},
        {"theta", {0}, 1e-5, {0.03, 0.001, 0, 500}},
        {"both", {0, 1}, 1e-5, {0.03, 0.05, 0, 500}},
    };
    for (const SCase& c : cases) {
        CFakeModel model([](const CParams& p) {
            return -1e4 * ((p[1] - 0.05) * (p[1] - 0.05) + (p[0] - 0.03) * (p[0] - 0.03));
        });
        CFindMLE mle(model, kStart, c.freeIdx, c.tolerance);
        for (size_t j = 0; j < 4; ++j)
            EXPECT_NEAR(c.expect[j], mle.GetParams()[j], kFoundTol) << c.name << " entry " << j;
        // Fixed entries are never touched, in the estimate or the tried ranges.
        for (size_t j = 2; j < 4; ++j) {
            EXPECT_EQ(kStart[j], mle.GetLowestTried()[j]) << c.name;
            EXPECT_EQ(kStart[j], mle.GetHighestTried()[j]) << c.name;
        }
    }
}

TEST(FindMLE, FirstSimplexIsStartAndStartPlusStep)
{
    CFakeModel model([](const CParams& p) { return -1e4 * (p[1] - 0.05) * (p[1] - 0.05); });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    ASSERT_GE(model.m_Asked.size(), 2u);
    EXPECT_EQ(0.001, model.m_Asked[0][1]);
    EXPECT_DOUBLE_EQ(0.011, model.m_Asked[1][1]);
    EXPECT_LE(mle.GetLowestTried()[1], 0.001);
    EXPECT_GE(mle.GetHighestTried()[1], 0.011);
}

TEST(FindMLE, EmptyFreeListAsksNothing)
{
    CFakeModel model([](const CParams&) { return 0.0; });
    CFindMLE mle(model, kStart, {}, kRhoTol);
    EXPECT_TRUE(model.m_Asked.empty());
    EXPECT_EQ(kStart, mle.GetParams());
    EXPECT_EQ(kStart, mle.GetLowestTried());
    EXPECT_EQ(kStart, mle.GetHighestTried());
}

TEST(FindMLE, RangeErrorsAreRejectedPoints)
{
    // Falls with rho: the simplex walks into negative rho, which the model
    // rejects; the tried range must not record those points.
    CFakeModel model([](const CParams& p) { return -p[1]; });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    bool askedNegative = false;
    for (const CParams& p : model.m_Asked)
        askedNegative = askedNegative || p[1] < 0;
    EXPECT_TRUE(askedNegative);
    EXPECT_GE(mle.GetLowestTried()[1], 0.0);
    EXPECT_GE(mle.GetParams()[1], 0.0);
    EXPECT_LT(mle.GetParams()[1], kFoundTol);
}

TEST(FindMLE, UnusableStartKeepsStartingValues)
{
    // Rejected everywhere: the simplex cannot be set up.
    CFakeModel model([](const CParams&) -> double { throw CParamDomainError(""); });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    EXPECT_EQ(kStart, mle.GetParams());
    EXPECT_EQ(kStart, mle.GetHighestTried());
    EXPECT_EQ(kStart, mle.GetLowestTried());
}

TEST(FindMLE, RisingLikelihoodEndsAtHighestTried)
{
    CFakeModel model([](const CParams& p) { return p[1]; });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    EXPECT_EQ(mle.GetHighestTried()[1], mle.GetParams()[1]);
}

TEST(FindMLE, RejectedPointsWhileShrinkingDoNotAbort)
{
    // This surface makes the simplex shrink onto its best vertex across a
    // rejected band, which GSL reports as an error from the iteration.
    CFakeModel model([](const CParams& p) {
        if (p[1] > 0.0184 && p[1] < 0.0186)
            throw CParamDomainError("");
        const double d = p[1] - 0.02;
        return -d * d * (p[1] > 0.015 ? 1 : 3);
    });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    EXPECT_TRUE(std::isfinite(mle.GetParams()[1]));
}

TEST(FindMLE, OtherErrorsPassThrough)
{
    // The first limit is crossed while the simplex is set up, the second
    // only once the iterations move the search upwards.
    for (double limit : {0.005, 0.02}) {
        SCOPED_TRACE(limit);
        CFakeModel model([limit](const CParams& p) -> double {
            if (p[1] > limit)
                throw std::runtime_error("table broke");
            return p[1];
        });
        EXPECT_THROW_MSG(CFindMLE(model, kStart, kRho, kRhoTol), std::runtime_error, "table broke");
    }
    // Only the domain error rejects a point: a depth beyond the table, or a
    // range error of another kind, ends the search.
    CFakeModel deep([](const CParams&) -> double { throw CDepthBeyondTableError("too deep"); });
    EXPECT_THROW_MSG(CFindMLE(deep, kStart, kRho, kRhoTol), CDepthBeyondTableError, "too deep");
    CFakeModel other([](const CParams&) -> double { throw std::range_error("other"); });
    EXPECT_THROW_MSG(CFindMLE(other, kStart, kRho, kRhoTol), std::range_error, "other");
}

}  // namespace
