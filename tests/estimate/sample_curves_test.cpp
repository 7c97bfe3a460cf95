// Sample curve files and the genome's model-based interval from them.
#include "estimate/sample_curves.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/grid_refine.hpp"
#include "test_util.hpp"

namespace {

// NaN marks a grid rho at which a sample has no likelihood.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Curves of `samples` samples on a grid of 8 rhos, each a parabola in the
// grid index peaking at `peak` + 0.3 s for sample s.
SSampleCurves Parabolas(size_t samples, double peak, double scale)
{
    SSampleCurves c;
    c.m_Rho = 0.01;
    c.m_Theta = 0.02;
    c.m_Model = "crossover";
    for (int i = 0; i < 8; ++i)
        c.m_GridRho.push_back(0.001 * std::pow(2.0, i));
    for (size_t s = 0; s < samples; ++s) {
        std::vector<double> ll;
        for (int i = 0; i < 8; ++i) {
            const double x = i - (peak + 0.3 * double(s));
            ll.push_back(-scale * x * x - 1000);
        }
        c.m_LogLik.push_back(ll);
    }
    return c;
}

std::string Written(const SSampleCurves& c)
{
    std::ostringstream out;
    WriteSampleCurves(out, c);
    return out.str();
}

}  // namespace

TEST(SampleCurves, WrittenCurvesReadBackExactly)
{
    SSampleCurves c = Parabolas(3, 2.2, 1.7);
    // A gap in the middle sample checks that NaN survives the file without disturbing the values
    // around it.
    c.m_LogLik[1][7] = kNaN;
    std::istringstream in(Written(c));
    SSampleCurves back = ReadSampleCurves(in, "f");
    EXPECT_EQ(c.m_Rho, back.m_Rho);
    EXPECT_EQ(c.m_Theta, back.m_Theta);
    EXPECT_EQ(c.m_Model, back.m_Model);
    EXPECT_EQ(c.m_GridRho, back.m_GridRho);
    ASSERT_EQ(3u, back.m_LogLik.size());
    EXPECT_TRUE(std::isnan(back.m_LogLik[1][7]));
    // NaN compares unequal even to itself, so once it is known to have come back, both copies get
    // 0 and the whole table can be compared exactly.
    back.m_LogLik[1][7] = c.m_LogLik[1][7] = 0;
    EXPECT_EQ(c.m_LogLik, back.m_LogLik);
    EXPECT_NE(std::string::npos, Written(c).find("# sample_curves\t1\n# rho\t0.01\n"));
}

TEST(SampleCurves, TheIntervalRefinesEachSamplesSumOverTheContigs)
{
    // The summed curve of sample s peaks at index (2.0 * 1.5 + 0.5 * 2.5) / 2.5 + 0.3 s = 1.7 +
    // 0.3 s, between the two contigs' own peaks and nearer to that of a, the sharper one.
    SSampleCurves a = Parabolas(41, 1.5, 2.0), b = Parabolas(41, 2.5, 0.5);
    // A NaN on one contig is enough to end the sum there for both. Sample 0 peaks at 1.7, well
    // inside the 6 rhos left, so it still gives an estimate.
    b.m_LogLik[0][6] = b.m_LogLik[0][7] = kNaN;  // sample 0: summed over the first 6 rhos
    for (double& v : a.m_LogLik[40])
        v = kNaN;  // sample 40 gave no estimate on contig a
    const SSampleInterval ci = SampleCurvesInterval({a, b}, {"a", "b"});
    EXPECT_EQ(41u, ci.m_Samples);
    // Sample 40 fails although contig b has a full curve for it: an estimate from b alone would
    // not describe the genome. m_Samples still counts it.
    EXPECT_EQ(1u, ci.m_Failed);
    std::vector<double> want;
    for (size_t s = 0; s < 40; ++s) {
        const size_t points = s == 0 ? 6 : 8;
        std::vector<double> sum;
        for (size_t i = 0; i < points; ++i)
            sum.push_back(a.m_LogLik[s][i] + b.m_LogLik[s][i]);
        // The grid is cut to the same length as the sum, so that each value keeps its own rho.
        want.push_back(RefineCurve(
            std::vector<double>(a.m_GridRho.begin(), a.m_GridRho.begin() + points), sum, nullptr));
    }
    // Exact comparison works because the expected ends take the same route: sum, refine, then
    // percentiles of the 40 estimates left.
    const SRhoInterval expected = CBlockBootstrap::Percentiles(want);
    EXPECT_EQ(expected.m_Low, ci.m_Ci.m_Low);
    EXPECT_EQ(expected.m_High, ci.m_Ci.m_High);
    EXPECT_LT(ci.m_Ci.m_Low, ci.m_Ci.m_High);
}

TEST(SampleCurves, ContigsThatDifferAreRefused)
{
    const SSampleCurves a = Parabolas(4, 2, 1);
    struct SCase {
        // Each case changes one property of a fresh copy of a, so the message can only come from
        // that property. 0.0085 replaces 0.008 and lies between its neighbours 0.004 and 0.016, so
        // the grid still increases.
        void (*m_Change)(SSampleCurves&);
        std::string m_What;
    };
    const SCase cases[] = {
        {[](SSampleCurves& c) { c.m_Rho = 0.02; }, "rho"},
        {[](SSampleCurves& c) { c.m_Theta = 0.01; }, "theta"},
        {[](SSampleCurves& c) { c.m_Model = "gc"; }, "model"},
        {[](SSampleCurves& c) { c.m_GridRho[3] = 0.0085; }, "grid rhos"},
        {[](SSampleCurves& c) { c.m_LogLik.pop_back(); }, "number of samples"},
    };
    for (const SCase& k : cases) {
        SSampleCurves b = a;
        k.m_Change(b);
        EXPECT_THROW_MSG(SampleCurvesInterval({a, b}, {"one", "two"}), std::runtime_error,
                         "The sample curves of two and one differ in their " + k.m_What);
    }
    EXPECT_THROW_MSG(SampleCurvesInterval({}, {}), std::runtime_error, "no sample curves to sum");
}

TEST(SampleCurves, UnreadableFilesNameTheirLine)
{
    const std::string head = "# sample_curves\t1\n# rho\t0.01\n# theta\t0.01\n# model\tgc\n";
    struct SCase {
        std::string m_Text;
        std::string m_Message;
    };
    const SCase cases[] = {
        {"# rho\t0.01\n# theta\t0.01\n# model\tgc\nsample\t1\n",
         "f: missing header line '# sample_curves'"},
        {"# sample_curves\t2\n# rho\t0.01\n# theta\t0.01\n# model\tgc\nsample\t1\n1\t-3\n",
         "f: sample curve format 2 is not supported"},
        {head + "rho\t0.1\t0.2\n1\t-1\t-2\n", "f:5: expected 'sample' and the grid rhos"},
        {head + "sample\t0.2\t0.1\n", "f:5: the grid rhos must increase"},
        {head + "sample\t0.1\t0.2\n1\t-1\n", "f:6: expected 3 fields, found 2"},
        {head + "sample\t0.1\t0.2\n2\t-1\t-2\n", "f:6: expected sample 1"},
        {head + "sample\t0.1\t0.2\n1\t-1\tx\n", "f:6: 'x' is not a number"},
        {head + "sample\t0.1\t0.2\n1\t-1\t-2\n# late\t1\n",
         "f:7: a header line must come before the samples and hold '# key<TAB>value'"},
        {head + "sample\t0.1\t0.2\n\n", "f:6: empty line"},
        {head + "sample\t0.1\t0.2\n", "f: no sample curves"},
        {"", "f: no sample curves"},
    };
    for (const SCase& c : cases) {
        // Shows which text failed, since all cases share one assertion.
        SCOPED_TRACE("text: " + c.m_Text);
        std::istringstream in(c.m_Text);
        EXPECT_THROW_MSG(ReadSampleCurves(in, "f"), std::runtime_error, c.m_Message);
    }
}
