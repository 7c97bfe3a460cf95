// The outputs built on the per-block curves of the surface pass: the
// bootstrap interval ("ci95:" line), rho along the assembly (the window
// table) and the curve file of a region job. The driver asks the model for the
// block curves when any is wanted and hands them back for printing after the
// result line.
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>

#include "cli/run_settings.hpp"
#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_set.hpp"

/// Writes the line "ci95:", low, high (NA for NaN), `method`, tab-separated,
/// numbers in `out`'s format.
void WriteCiLine(std::ostream& out, const SRhoInterval& ci, const std::string& method);

class CBlockOutputs {
public:
    /// Keeps the checked `settings` and creates the curve file, if any.
    /// Throws std::runtime_error "Cannot open output file '<name>'" when it
    /// cannot be created.
    explicit CBlockOutputs(const SBlockSettings& settings);

    /// Whether an interval, windows or a curve file need the block curves.
    bool Wanted() const
    {
        return HasInterval() || m_Settings.m_WindowLen > 0 || m_CurvesOut.is_open();
    }
    /// Positions per block.
    uint32_t GetBlockLen() const { return m_Settings.m_BlockLen; }
    /// Replaces the block length (chosen from the data before the surface pass).
    void SetBlockLen(uint32_t len) { m_Settings.m_BlockLen = len; }
    /// Whether -curves-out names a curve file.
    bool WritesCurves() const { return m_CurvesOut.is_open(); }
    /// Whether -ci asks for a block-bootstrap interval.
    bool HasInterval() const
    {
        return m_Settings.m_Replicates > 0 && m_Settings.m_Method == eCiBlock;
    }
    /// The bootstrap interval of `set` (HasInterval() must be true), with a
    /// warning on `err` when few blocks hold pairs. Throws
    /// std::runtime_error for an empty grid.
    SRhoInterval Interval(const SCurveSet& set, std::ostream& err) const;

    /// Writes the curve file (first sites `firstSite`..`lastSite`, none when
    /// `hasSites` is false), then to `out` the line "ci95:", low, high,
    /// "block" (tab-separated) with a block interval and `ciLine`, and the window table with
    /// -windows, numbers in `out`'s format; warnings on `err`. Throws
    /// std::runtime_error for an empty grid or a failed write.
    void Write(const SCurveSet& set, bool hasSites, uint32_t firstSite, uint32_t lastSite,
               std::ostream& out, std::ostream& err, bool ciLine = true);

private:
    SBlockSettings m_Settings;
    std::ofstream m_CurvesOut;
};
