// Sample curve files and the genome's model-based interval from them.
#include "estimate/sample_curves.hpp"

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/curve_spline.hpp"
#include "estimate/grid_refine.hpp"
#include "estimate/model_interval.hpp"
#include "test_util.hpp"

namespace {

// Stands for a rho at which a curve has no value. It never compares equal to itself, so the tests
// below look for it with isnan.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Curves of `samples` samples on a grid of 8 rhos, each a parabola in the
// grid index peaking at `peak` + 0.3 s for sample s.
SSampleCurves Parabolas(size_t samples, double peak, double scale)
{
    // The grid doubles from 0.001 to 0.128, so the simulated rho 0.01 lies between grid indices 3
    // (0.008) and 4 (0.016).
    SSampleCurves c;
    c.m_Rho = 0.01;
    c.m_Theta = 0.02;
    c.m_Model = "crossover";
    for (int i = 0; i < 8; ++i)
        c.m_GridRho.push_back(0.001 * std::pow(2.0, i));
    for (size_t s = 0; s < samples; ++s) {
        std::vector<double> ll;
        for (int i = 0; i < 8; ++i) {
            // The peak moves right with s and can leave the grid: from `peak` 1.5, sample 40 peaks
            // at index 13.5, and its curve still rises at the last rho, index 7.
            const double x = i - (peak + 0.3 * double(s));
            ll.push_back(-scale * x * x - 1000);
        }
        c.m_LogLik.push_back(ll);
    }
    // The contig's own curve peaks where sample 0 does. The constants -1000 and -2000 shift the
    // heights only, not the peaks.
    for (int i = 0; i < 8; ++i)
        c.m_Observed.push_back(-scale * (i - peak) * (i - peak) - 2000);
    return c;
}

std::string Written(const SSampleCurves& c)
{
    std::ostringstream out;
    WriteSampleCurves(out, c);
    return out.str();
}

}  // namespace

// Values such as 0.001 and the scaled squares have no exact decimal form, so equality after
// reading needs enough digits written (17 serve for any double).
TEST(SampleCurves, WrittenCurvesReadBackExactly)
{
    SSampleCurves c = Parabolas(3, 2.2, 1.7);
    c.m_LogLik[1][7] = kNaN;
    c.m_Observed[7] = kNaN;
    std::istringstream in(Written(c));
    SSampleCurves back = ReadSampleCurves(in, "f");
    EXPECT_EQ(c.m_Rho, back.m_Rho);
    EXPECT_EQ(c.m_Theta, back.m_Theta);
    EXPECT_EQ(c.m_Model, back.m_Model);
    EXPECT_EQ(c.m_GridRho, back.m_GridRho);
    EXPECT_TRUE(std::isnan(back.m_Observed[7]));
    // The last entry is NaN, which would make the whole vectors compare unequal, so only the first
    // 7 are compared.
    EXPECT_EQ(std::vector<double>(c.m_Observed.begin(), c.m_Observed.begin() + 7),
              std::vector<double>(back.m_Observed.begin(), back.m_Observed.begin() + 7));
    ASSERT_EQ(3u, back.m_LogLik.size());
    EXPECT_TRUE(std::isnan(back.m_LogLik[1][7]));
    // With the NaN checked, both sides get the same number there so that the remaining values can
    // be compared in one go.
    back.m_LogLik[1][7] = c.m_LogLik[1][7] = 0;
    EXPECT_EQ(c.m_LogLik, back.m_LogLik);
    EXPECT_NE(std::string::npos, Written(c).find("# sample_curves\t2\n# rho\t0.01\n"));
}

// Sample i's curves and the contigs' own curves are summed over the leading
// rhos every contig reaches; each summed sample gives a re-estimate and its
// ratio statistic at the simulated rho, and the interval is the summed own
// curve's stretch within their 95% point.
TEST(SampleCurves, TheIntervalSumsTheContigsCurves)
{
    SSampleCurves a = Parabolas(41, 1.5, 2.0), b = Parabolas(41, 2.5, 0.5);
    b.m_LogLik[0][6] = b.m_LogLik[0][7] = kNaN;  // sample 0: summed over the first 6 rhos
    // Contig b still has a full curve for this sample, but a sum needs both contigs, so the sample
    // counts as failed.
    for (double& v : a.m_LogLik[40])
        v = kNaN;             // sample 40 gave no estimate on contig a
    b.m_LogLik[1][3] = kNaN;  // sample 1's sum stops short of the simulated rho 0.01
    const SSampleInterval ci = SampleCurvesInterval({a, b}, {"a", "b"});
    EXPECT_EQ(41u, ci.m_Samples);
    EXPECT_EQ(1u, ci.m_Failed);
    EXPECT_EQ(1u, ci.m_NoRatio);
    std::vector<double> estimates, ratios;
    for (size_t s = 0; s < 40; ++s) {
        // Sample 0 keeps the rhos up to 0.032 and so still spans 0.01. Sample 1 keeps 0.001, 0.002
        // and 0.004: enough for an estimate, but not for a ratio at 0.01, hence m_NoRatio is 1 and
        // m_Failed does not count it.
        const size_t points = s == 0 ? 6 : s == 1 ? 3 : 8;
        std::vector<double> sum;
        for (size_t i = 0; i < points; ++i)
            sum.push_back(a.m_LogLik[s][i] + b.m_LogLik[s][i]);
        const std::vector<double> rho(a.m_GridRho.begin(), a.m_GridRho.begin() + points);
        estimates.push_back(RefineCurve(rho, sum, nullptr));
        ratios.push_back(CCurveSpline(rho, sum).Ratio(0.01));
    }
    // Holds 40 entries in sample order: the failed sample 40 has none, while sample 1 has one
    // despite its missing ratio.
    EXPECT_EQ(estimates, ci.m_Estimates);
    std::vector<double> own;
    for (size_t i = 0; i < 8; ++i)
        own.push_back(a.m_Observed[i] + b.m_Observed[i]);
    // RatioCut leaves out sample 1's missing ratio and takes rank ceil(0.95 x 40) = 38 of the
    // other 39.
    const SRhoInterval expected = CCurveSpline(a.m_GridRho, own).Within(RatioCut(ratios));
    EXPECT_EQ(expected.m_Low, ci.m_Ci.m_Low);
    EXPECT_EQ(expected.m_High, ci.m_Ci.m_High);
    EXPECT_LT(ci.m_Ci.m_Low, ci.m_Ci.m_High);
}

TEST(SampleCurves, ContigsThatDifferAreRefused)
{
    const SSampleCurves a = Parabolas(4, 2, 1);
    // One change to a copy of the first contig's curves, and the words the message must end with.
    struct SCase {
        void (*m_Change)(SSampleCurves&);
        std::string m_What;
    };
    // The changed grid rho, 0.0085 for 0.008, keeps the grid increasing and equally long, so only
    // its value can cause the refusal.
    const SCase cases[] = {
        {[](SSampleCurves& c) { c.m_Rho = 0.02; }, "rho"},
        {[](SSampleCurves& c) { c.m_Theta = 0.01; }, "theta"},
        {[](SSampleCurves& c) { c.m_Model = "gc"; }, "model"},
        {[](SSampleCurves& c) { c.m_GridRho[3] = 0.0085; }, "grid rhos"},
        {[](SSampleCurves& c) { c.m_LogLik.pop_back(); }, "number of samples"},
    };
    for (const SCase& k : cases) {
        // A fresh copy for each case keeps the changes from adding up, so one field differs at a
        // time.
        SSampleCurves b = a;
        k.m_Change(b);
        EXPECT_THROW_MSG(SampleCurvesInterval({a, b}, {"one", "two"}), std::runtime_error,
                         "The sample curves of two and one differ in their " + k.m_What);
    }
    EXPECT_THROW_MSG(SampleCurvesInterval({}, {}), std::runtime_error, "no sample curves to sum");
}

TEST(SampleCurves, UnreadableFilesNameTheirLine)
{
    const std::string head = "# sample_curves\t2\n# rho\t0.01\n# theta\t0.01\n# model\tgc\n";
    const std::string grid = head + "sample\t0.1\t0.2\nobserved\t-1\t-2\n";
    struct SCase {
        std::string m_Text;
        std::string m_Message;
    };
    // Faults of the file as a whole are reported without a line number. Two grid rhos make 3
    // fields a line, the sample number included, and samples are numbered from 1.
    const SCase cases[] = {
        {"# rho\t0.01\n# theta\t0.01\n# model\tgc\nsample\t1\n",
         "f: missing header line '# sample_curves'"},
        {"# sample_curves\t1\n# rho\t0.01\n# theta\t0.01\n# model\tgc\nsample\t1\n1\t-3\n",
         "f: sample curve format 1 is not supported"},
        {head + "rho\t0.1\t0.2\n1\t-1\t-2\n", "f:5: expected 'sample' and the grid rhos"},
        {head + "sample\t0.2\t0.1\n", "f:5: the grid rhos must increase"},
        {head + "sample\t0.1\t0.2\n1\t-1\t-2\n",
         "f:6: expected 'observed' and the contig's own curve"},
        {grid + "1\t-1\n", "f:7: expected 3 fields, found 2"},
        {grid + "2\t-1\t-2\n", "f:7: expected sample 1"},
        {grid + "1\t-1\tx\n", "f:7: 'x' is not a number"},
        {grid + "1\t-1\t-2\n# late\t1\n",
         "f:8: a header line must come before the samples and hold '# key<TAB>value'"},
        {grid + "\n", "f:7: empty line"},
        {grid, "f: no sample curves"},
        {"", "f: no sample curves"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE("text: " + c.m_Text);
        std::istringstream in(c.m_Text);
        EXPECT_THROW_MSG(ReadSampleCurves(in, "f"), std::runtime_error, c.m_Message);
    }
}
