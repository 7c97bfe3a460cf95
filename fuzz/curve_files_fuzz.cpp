// Fuzz harness of the curve files that nuvex-combine and nuvex-genome read:
// any bytes read as a block-curve file, as a theta-curve file and as a
// sample-curve file; what reads is combined, refined and (rho) regrouped into
// the bootstrap's blocks as the tools do, and sample curves summed into their
// interval.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimate/curve_file.hpp"
#include "estimate/curve_set.hpp"
#include "estimate/sample_curves.hpp"
#include "freqspec/theta_curves.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(text);
        const SCurveSet set = CombineCurveSets({ReadCurveFile(in, "fuzz")}, {"fuzz"});
        if (set.m_GridPoints > 0) {
            volatile double rho = CurvesRho(set, CurvesIn(set, 0, UINT32_MAX));
            const SCurveSet merged = MergeBlocks(set, ChooseSetBlockLength(set));
            rho = CurvesRho(merged, CurvesIn(merged, 0, UINT32_MAX));
            (void)rho;
        }
    } catch (const std::runtime_error&) {
    }
    try {
        std::istringstream in(text);
        const SThetaCurves theta = ReadThetaCurves(in, "fuzz");
        std::vector<const std::vector<double>*> curves;
        for (const SThetaBlock& block : theta.m_Blocks)
            if (block.m_LogLik.size() == theta.m_GridTheta.size())
                curves.push_back(&block.m_LogLik);
        volatile double value = CurvesTheta(theta.m_GridTheta, curves);
        (void)value;
    } catch (const std::runtime_error&) {
    }
    try {
        std::istringstream in(text);
        const SSampleCurves curves = ReadSampleCurves(in, "fuzz");
        volatile double low = SampleCurvesInterval({curves, curves}, {"a", "b"}).m_Ci.m_Low;
        (void)low;
    } catch (const std::runtime_error&) {
    }
    return 0;
}
