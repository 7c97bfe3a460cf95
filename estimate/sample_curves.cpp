// Reading, writing and summing sample curves.
#include "estimate/sample_curves.hpp"

#include <cmath>
#include <istream>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>

#include "estimate/curve_line.hpp"
#include "estimate/curve_spline.hpp"
#include "estimate/grid_refine.hpp"
#include "estimate/model_interval.hpp"

namespace {

// Writes, reads back and sums per-contig sample curves as text, ending in one interval for rho.
// The writer and the reader share one layout, and the reader rejects lines out of order, so sample
// s stands at index s in each set it returns. The summing step relies on this: it adds the curves
// of equal index across contigs, turns each sum into a re-estimate and a ratio statistic, and cuts
// the summed observed curve with the latter. Curves may stop short of the grid's upper end, so
// sums are kept only as far as all contigs have finite values.
const char* const kFormat = "2";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void s_WriteValues(std::ostream& out, const std::vector<double>& values)
{
    for (double value : values)
        out << '\t' << (std::isnan(value) ? std::string("NA") : FullPrecision(value));
    out << '\n';
}

// The sum over the contigs of `values(contig)`, over the leading grid rhos at
// which every contig has a number.
template <class TValues>
std::vector<double> s_LeadingSum(const std::vector<SSampleCurves>& contigs, size_t points,
                                 TValues values)
{
    // Stops at the first gap instead of skipping it, so that entry i still belongs to grid rho i:
    // curves -5, -4, NaN and -3, -2, -1 give -8, -6. Each curve must hold at least `points`
    // values, as the indexing is unchecked.
    std::vector<double> sum;
    for (size_t i = 0; i < points; ++i) {
        double total = 0;
        for (const SSampleCurves& contig : contigs)
            total += values(contig)[i];
        if (!std::isfinite(total))
            break;
        sum.push_back(total);
    }
    return sum;
}

}  // namespace

void WriteSampleCurves(std::ostream& out, const SSampleCurves& curves)
{
    out << "# sample_curves\t" << kFormat << "\n# rho\t" << FullPrecision(curves.m_Rho)
        << "\n# theta\t" << FullPrecision(curves.m_Theta) << "\n# model\t" << curves.m_Model
        << "\nsample";
    for (double rho : curves.m_GridRho)
        out << '\t' << FullPrecision(rho);
    out << "\nobserved";
    s_WriteValues(out, curves.m_Observed);
    for (size_t s = 0; s < curves.m_LogLik.size(); ++s) {
        out << s + 1;
        s_WriteValues(out, curves.m_LogLik[s]);
    }
}

SSampleCurves ReadSampleCurves(std::istream& in, const std::string& name)
{
    SSampleCurves curves;
    std::map<std::string, std::string> header;
    bool gridRead = false, observedRead = false;
    std::string text;
    for (size_t lineNo = 1; std::getline(in, text); ++lineNo) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        const CCurveLine err(name, lineNo);
        const std::vector<std::string> fields = SplitFields(text);
        if (fields.empty())
            err.Fail("empty line");
        if (fields[0][0] == '#') {
            // The line is split at white space, so a model name must be a single word. Unknown
            // keys are accepted and ignored, and a repeated key keeps its last value.
            if (gridRead || fields.size() != 3 || fields[0] != "#")
                err.Fail("a header line must come before the samples and hold '# key<TAB>value'");
            header[fields[1]] = fields[2];
            continue;
        }
        if (!gridRead) {
            for (const char* key : {"sample_curves", "rho", "theta", "model"})
                if (!header.count(key))
                    throw std::runtime_error(name + ": missing header line '# " + key + "'");
            if (header["sample_curves"] != kFormat)
                throw std::runtime_error(name + ": sample curve format " + header["sample_curves"] +
                                         " is not supported");
            curves.m_Rho = err.Real(header["rho"]);
            curves.m_Theta = err.Real(header["theta"]);
            curves.m_Model = header["model"];
            if (fields[0] != "sample" || fields.size() < 2)
                err.Fail("expected 'sample' and the grid rhos");
            for (size_t i = 1; i < fields.size(); ++i) {
                curves.m_GridRho.push_back(err.Real(fields[i]));
                // Negating the comparison also turns away a NaN, which a plain "less or equal"
                // test would let through.
                if (i > 1 && !(curves.m_GridRho[i - 1] > curves.m_GridRho[i - 2]))
                    err.Fail("the grid rhos must increase");
            }
            gridRead = true;
            continue;
        }
        if (fields.size() != curves.m_GridRho.size() + 1)
            err.Fail("expected " + std::to_string(curves.m_GridRho.size() + 1) + " fields, found " +
                     std::to_string(fields.size()));
        const bool observed = !observedRead;
        if (observed && fields[0] != "observed")
            err.Fail("expected 'observed' and the contig's own curve");
        // The label must be the next number in sequence: with two samples stored only 3 is
        // accepted. A lost, repeated or swapped line would otherwise pair different samples when
        // contigs are summed.
        if (!observed && err.Count(fields[0], UINT32_MAX) != curves.m_LogLik.size() + 1)
            err.Fail("expected sample " + std::to_string(curves.m_LogLik.size() + 1));
        std::vector<double> values;
        for (size_t i = 1; i < fields.size(); ++i)
            values.push_back(fields[i] == "NA" ? kNaN : err.Real(fields[i]));
        if (observed) {
            curves.m_Observed = std::move(values);
            observedRead = true;
        } else {
            curves.m_LogLik.push_back(std::move(values));
        }
    }
    // Samples are stored only after the grid and the observed curve, so this also catches a file
    // that ends before either.
    if (curves.m_LogLik.empty())
        throw std::runtime_error(name + ": no sample curves");
    return curves;
}

SSampleInterval SampleCurvesInterval(const std::vector<SSampleCurves>& contigs,
                                     const std::vector<std::string>& names)
{
    if (contigs.empty())
        throw std::runtime_error("no sample curves to sum");
    const SSampleCurves& first = contigs[0];
    for (size_t c = 1; c < contigs.size(); ++c) {
        const SSampleCurves& other = contigs[c];
        // Picks the first property that differs. The doubles are compared exactly, with no
        // tolerance, so the contigs must come from runs with identical settings.
        const char* what = other.m_Rho != first.m_Rho                       ? "rho"
                           : other.m_Theta != first.m_Theta                 ? "theta"
                           : other.m_Model != first.m_Model                 ? "model"
                           : other.m_GridRho != first.m_GridRho             ? "grid rhos"
                           : other.m_LogLik.size() != first.m_LogLik.size() ? "number of samples"
                                                                            : nullptr;
        if (what != nullptr)
            throw std::runtime_error("The sample curves of " + names[c] + " and " + names[0] +
                                     " differ in their " + what);
    }
    SSampleInterval out;
    const size_t points = first.m_GridRho.size();
    std::vector<double> ratios;
    for (size_t s = 0; s < first.m_LogLik.size(); ++s) {
        const std::vector<double> sum = s_LeadingSum(
            contigs, points,
            [s](const SSampleCurves& c) -> const std::vector<double>& { return c.m_LogLik[s]; });
        ++out.m_Samples;
        // Empty when some contig has no finite value at the lowest grid rho. Skipping the sample
        // means positions in m_Estimates need not match sample numbers.
        if (sum.empty()) {
            ++out.m_Failed;
            continue;
        }
        const std::vector<double> rho(first.m_GridRho.begin(),
                                      first.m_GridRho.begin() + sum.size());
        out.m_Estimates.push_back(RefineCurve(rho, sum, nullptr));
        // A sum that ends below the simulated rho yields NaN here; its re-estimate is kept, and
        // RatioCut leaves the NaN out.
        ratios.push_back(CCurveSpline(rho, sum).Ratio(first.m_Rho));
        out.m_NoRatio += std::isnan(ratios.back());
    }
    const CCurveSpline observed(
        first.m_GridRho,
        s_LeadingSum(contigs, points, [](const SSampleCurves& c) -> const std::vector<double>& {
            return c.m_Observed;
        }));
    // Without a usable observed curve m_Ci keeps its initial value, while the counts and
    // re-estimates are still returned.
    if (observed.Usable())
        out.m_Ci = observed.Within(RatioCut(ratios));
    return out;
}
