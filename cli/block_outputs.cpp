// The curve file and the printing of the block-curve outputs.
#include "cli/block_outputs.hpp"

#include <ostream>
#include <stdexcept>

#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_file.hpp"
#include "estimate/rho_windows.hpp"

// Turns the block curves of one surface pass into a curve file, an interval line and a window
// table. The curve file is opened on construction, so a bad path fails before any curves exist.
// Write then saves the curves first and prints afterwards, and an empty grid is refused before
// either.
CBlockOutputs::CBlockOutputs(const SBlockSettings& settings) : m_Settings(settings)
{
    if (m_Settings.m_CurvesOut) {
        m_CurvesOut.open(*m_Settings.m_CurvesOut, std::ios::out | std::ios::trunc);
        if (!m_CurvesOut.good())
            throw std::runtime_error("Cannot open output file '" + *m_Settings.m_CurvesOut + "'");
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

SRhoInterval CBlockOutputs::Interval(const SCurveSet& set, std::ostream& err) const
{
    s_RequireGrid(set);
    // The range 0 to UINT32_MAX selects the curves of the whole set.
    const TCurveRefs curves = CurvesIn(set, 0, UINT32_MAX);
    const std::string warning = FewBlocksWarning(curves.size(), m_Settings.m_BlockLen);
    if (!warning.empty())
        err << warning << std::endl;
    CBlockBootstrap bootstrap(m_Settings.m_Seed, 0);
    return bootstrap.Interval(KeptRho(set), curves, m_Settings.m_Replicates);
}

void WriteCiLine(std::ostream& out, const SRhoInterval& ci, const std::string& method)
{
    out << "ci95:\t";
    PrintValueOrNA(out, ci.m_Low);
    out << '\t';
    PrintValueOrNA(out, ci.m_High);
    out << '\t' << method << '\n';
}

void CBlockOutputs::Write(const SCurveSet& set, bool hasSites, uint32_t firstSite,
                          uint32_t lastSite, std::ostream& out, std::ostream& err, bool ciLine)
{
    s_RequireGrid(set);
    if (m_CurvesOut.is_open()) {
        WriteCurveFile(m_CurvesOut, set, hasSites, firstSite, lastSite);
        // Closing flushes the buffer, so the check after it also catches a late write error. It
        // also makes WritesCurves() false from here on, and a second Write would leave the file
        // alone.
        m_CurvesOut.close();
        if (!m_CurvesOut)
            throw std::runtime_error("Writing the curve file '" + *m_Settings.m_CurvesOut +
                                     "' failed");
    }
    const unsigned int replicates = m_Settings.m_Replicates;
    if (HasInterval() && ciLine)
        WriteCiLine(out, Interval(set, err), "block");
    // Windows get their interval columns whenever there are replicates, whatever the interval
    // method or ciLine says.
    if (m_Settings.m_WindowLen > 0)
        WriteWindowTable(out,
                         RhoWindows(set, m_Settings.m_WindowLen, m_Settings.m_WindowStep,
                                    replicates, m_Settings.m_Seed),
                         replicates > 0);
}
