// Options and printing of the block-curve outputs.
#include "cli/block_outputs.hpp"

#include <ostream>
#include <stdexcept>

#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_file.hpp"
#include "estimate/rho_windows.hpp"

namespace {

// An integer option that must be at least `min`.
uint32_t s_IntAtLeast(const TOptionMap& options, const std::string& name, int min,
                      const std::string& what)
{
    const std::string& text = options.at(name).m_Value;
    int value;
    ConvertValue(text, value);
    if (value < min)
        throw std::runtime_error("Invalid " + what + " (-" + name + " " + text +
                                 "): it must be at least " + std::to_string(min));
    return static_cast<uint32_t>(value);
}

}  // namespace

CBlockOutputs::CBlockOutputs(const TOptionMap& options)
{
    m_Replicates = s_IntAtLeast(options, "ci", 0, "number of bootstrap replicates");
    m_BlockLen = s_IntAtLeast(options, "ci-block", 1, "block length");
    m_Seed = s_IntAtLeast(options, "seed", 0, "seed");
    if (IsGiven(options, "windows")) {
        m_WindowLen = s_IntAtLeast(options, "windows", 1, "window length");
        m_WindowStep = IsGiven(options, "window-step")
                           ? s_IntAtLeast(options, "window-step", 1, "window step")
                           : m_WindowLen;
        if (m_WindowLen % m_BlockLen != 0 || m_WindowStep % m_BlockLen != 0)
            throw std::runtime_error(
                "Invalid windows (-windows " + std::to_string(m_WindowLen) + ", -window-step " +
                std::to_string(m_WindowStep) + "): the length and the step must be multiples "
                "of the block length (-ci-block " + std::to_string(m_BlockLen) + ")");
    } else if (IsGiven(options, "window-step")) {
        throw std::runtime_error("-window-step needs -windows");
    }
    if (IsGiven(options, "first-stop")) {
        m_HasFirstStop = true;
        m_FirstStop = s_IntAtLeast(options, "first-stop", 0, "first-site stop");
    }
    if (IsGiven(options, "curves-out")) {
        m_CurvesName = options.at("curves-out").m_Value;
        m_CurvesOut.open(m_CurvesName, std::ios::out | std::ios::trunc);
        if (!m_CurvesOut.good())
            throw std::runtime_error("Cannot open output file '" + m_CurvesName + "'");
    }
}

namespace {

void s_RequireGrid(const SCurveSet& set)
{
    if (set.m_GridPoints == 0)
        throw std::runtime_error(
            "The likelihood grid is empty: the likelihood table does not reach the grid's "
            "smallest rho.");
}

}  // namespace

SRhoInterval CBlockOutputs::Interval(const SCurveSet& set) const
{
    s_RequireGrid(set);
    const TCurveRefs curves = CurvesIn(set, 0, UINT32_MAX);
    CBlockBootstrap bootstrap(m_Seed, 0);
    return bootstrap.Interval(KeptRho(set), curves, m_Replicates);
}

void CBlockOutputs::Write(const SCurveSet& set, bool hasSites, uint32_t firstSite,
                          uint32_t lastSite, std::ostream& out, bool ciLine)
{
    s_RequireGrid(set);
    if (m_CurvesOut.is_open()) {
        WriteCurveFile(m_CurvesOut, set, hasSites, firstSite, lastSite);
        m_CurvesOut.close();
        if (!m_CurvesOut)
            throw std::runtime_error("Writing the curve file '" + m_CurvesName + "' failed");
    }
    if (m_Replicates > 0 && ciLine) {
        const SRhoInterval ci = Interval(set);
        out << "ci95:\t";
        PrintValueOrNA(out, ci.m_Low);
        out << '\t';
        PrintValueOrNA(out, ci.m_High);
        out << '\n';
    }
    if (m_WindowLen > 0)
        WriteWindowTable(out, RhoWindows(set, m_WindowLen, m_WindowStep, m_Replicates, m_Seed),
                         m_Replicates > 0);
}
