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

// A likelihood given as a function of the parameters; records every
// set it is asked about (including rejected ones).
class CFakeModel : public CLikelihoodModel {
public:
    explicit CFakeModel(std::function<double(const SParams&)> ll) : m_LL(std::move(ll)) {}
    double LogLikelihood(const SParams& params) override
    {
        m_Asked.push_back(params);
        if (params.m_Theta < 0 || params.m_Rho < 0)
            throw CParamDomainError("Error: Negative parameters don't make any sense!");
        return m_LL(params);
    }
    void LikelihoodGrid(const SParams&, std::vector<SGridRow>&) override {}
    std::vector<SParams> m_Asked;

private:
    std::function<double(const SParams&)> m_LL;
};

const SParams kStart = {0.01, 0.001, 0, 500};
const std::vector<TParamField> kRho = {&SParams::m_Rho};
const double kRhoTol = 1e-4;
// The simplex stops once its size is below the tolerance; the optimum lies
// within a few simplex sizes of the reported vertex.
const double kFoundTol = 5e-4;

TEST(FindMLE, FindsInteriorMaximum)
{
    struct SCase {
        const char* name;
        std::vector<TParamField> free;
        double tolerance;
        SParams expect;
    };
    const std::vector<SCase> cases = {
        {"rho", {&SParams::m_Rho}, 1e-4, {0.01, 0.05, 0, 500}},
        {"theta", {&SParams::m_Theta}, 1e-5, {0.03, 0.001, 0, 500}},
        {"both", {&SParams::m_Theta, &SParams::m_Rho}, 1e-5, {0.03, 0.05, 0, 500}},
    };
    for (const SCase& c : cases) {
        CFakeModel model([](const SParams& p) {
            const double dRho = p.m_Rho - 0.05;
            const double dTheta = p.m_Theta - 0.03;
            return -1e4 * (dRho * dRho + dTheta * dTheta);
        });
        CFindMLE mle(model, kStart, c.free, c.tolerance);
        for (const SParamColumn& column : kParamColumns)
            EXPECT_NEAR(c.expect.*column.m_Field, mle.GetParams().*column.m_Field, kFoundTol)
                << c.name << " entry " << column.m_Name;
        // Fixed entries are never touched, in the estimate or the tried ranges.
        for (TParamField fixed : {&SParams::m_Growth, &SParams::m_Tract}) {
            EXPECT_EQ(kStart.*fixed, mle.GetLowestTried().*fixed) << c.name;
            EXPECT_EQ(kStart.*fixed, mle.GetHighestTried().*fixed) << c.name;
        }
    }
}

TEST(FindMLE, FirstSimplexIsStartAndStartPlusStep)
{
    CFakeModel model([](const SParams& p) { return -1e4 * (p.m_Rho - 0.05) * (p.m_Rho - 0.05); });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    ASSERT_GE(model.m_Asked.size(), 2u);
    EXPECT_EQ(0.001, model.m_Asked[0].m_Rho);
    EXPECT_DOUBLE_EQ(0.011, model.m_Asked[1].m_Rho);
    EXPECT_LE(mle.GetLowestTried().m_Rho, 0.001);
    EXPECT_GE(mle.GetHighestTried().m_Rho, 0.011);
}

TEST(FindMLE, EmptyFreeListAsksNothing)
{
    CFakeModel model([](const SParams&) { return 0.0; });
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
    CFakeModel model([](const SParams& p) { return -p.m_Rho; });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    bool askedNegative = false;
    for (const SParams& p : model.m_Asked)
        askedNegative = askedNegative || p.m_Rho < 0;
    EXPECT_TRUE(askedNegative);
    EXPECT_GE(mle.GetLowestTried().m_Rho, 0.0);
    EXPECT_GE(mle.GetParams().m_Rho, 0.0);
    EXPECT_LT(mle.GetParams().m_Rho, kFoundTol);
}

TEST(FindMLE, UnusableStartKeepsStartingValues)
{
    // Rejected everywhere: the simplex cannot be set up.
    CFakeModel model([](const SParams&) -> double { throw CParamDomainError(""); });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    EXPECT_EQ(kStart, mle.GetParams());
    EXPECT_EQ(kStart, mle.GetHighestTried());
    EXPECT_EQ(kStart, mle.GetLowestTried());
}

TEST(FindMLE, RisingLikelihoodEndsAtHighestTried)
{
    CFakeModel model([](const SParams& p) { return p.m_Rho; });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    EXPECT_EQ(mle.GetHighestTried().m_Rho, mle.GetParams().m_Rho);
}

TEST(FindMLE, RejectedPointsWhileShrinkingDoNotAbort)
{
    // This surface makes the simplex shrink onto its best vertex across a
    // rejected band, which GSL reports as an error from the iteration.
    CFakeModel model([](const SParams& p) {
        if (p.m_Rho > 0.0184 && p.m_Rho < 0.0186)
            throw CParamDomainError("");
        const double d = p.m_Rho - 0.02;
        return -d * d * (p.m_Rho > 0.015 ? 1 : 3);
    });
    CFindMLE mle(model, kStart, kRho, kRhoTol);
    EXPECT_TRUE(std::isfinite(mle.GetParams().m_Rho));
}

TEST(FindMLE, OtherErrorsPassThrough)
{
    // The first limit is crossed while the simplex is set up, the second
    // only once the iterations move the search upwards.
    for (double limit : {0.005, 0.02}) {
        SCOPED_TRACE(limit);
        CFakeModel model([limit](const SParams& p) -> double {
            if (p.m_Rho > limit)
                throw std::runtime_error("table broke");
            return p.m_Rho;
        });
        EXPECT_THROW_MSG(CFindMLE(model, kStart, kRho, kRhoTol), std::runtime_error, "table broke");
    }
    // Only the domain error rejects a point: a depth beyond the table, or a
    // range error of another kind, ends the search.
    CFakeModel deep([](const SParams&) -> double { throw CDepthBeyondTableError("too deep"); });
    EXPECT_THROW_MSG(CFindMLE(deep, kStart, kRho, kRhoTol), CDepthBeyondTableError, "too deep");
    CFakeModel other([](const SParams&) -> double { throw std::range_error("other"); });
    EXPECT_THROW_MSG(CFindMLE(other, kStart, kRho, kRhoTol), std::range_error, "other");
}

}  // namespace
