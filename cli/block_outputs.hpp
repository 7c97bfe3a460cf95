// The outputs built on the per-block curves of the surface pass: the
// bootstrap interval ("ci95:" line), rho along the assembly (the window
// table) and the curve file of a region job. The driver reads their options
// here once, asks the model for the block curves when any is wanted and hands
// them back for printing after the result line.
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>

#include "cli/options.hpp"
#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_set.hpp"

class CBlockOutputs {
public:
    /// Reads and checks -ci, -ci-block, -seed, -windows, -window-step,
    /// -first-stop and -curves-out, and creates the curve file. Throws
    /// std::runtime_error for a value that does not convert, is out of range
    /// or for a curve file that cannot be created.
    explicit CBlockOutputs(const TOptionMap& options);

    /// Whether an interval, windows or a curve file need the block curves.
    bool Wanted() const { return m_Replicates > 0 || m_WindowLen > 0 || m_CurvesOut.is_open(); }
    /// Positions per block.
    uint32_t GetBlockLen() const { return m_BlockLen; }
    /// Whether -ci asks for an interval.
    bool HasInterval() const { return m_Replicates > 0; }
    /// The bootstrap interval of `set` (HasInterval() must be true). Throws
    /// std::runtime_error for an empty grid.
    SRhoInterval Interval(const SCurveSet& set) const;
    /// Whether -first-stop was given, and its position.
    bool HasFirstStop() const { return m_HasFirstStop; }
    uint32_t GetFirstStop() const { return m_FirstStop; }

    /// Writes the curve file (first sites `firstSite`..`lastSite`, none when
    /// `hasSites` is false), then to `out` the line "ci95:", low, high
    /// (tab-separated) with -ci and `ciLine`, and the window table with
    /// -windows, numbers in `out`'s format. Throws std::runtime_error for an
    /// empty grid or a failed write.
    void Write(const SCurveSet& set, bool hasSites, uint32_t firstSite, uint32_t lastSite,
               std::ostream& out, bool ciLine = true);

private:
    unsigned int m_Replicates = 0;
    uint32_t m_BlockLen = 0;
    uint32_t m_Seed = 0;
    uint32_t m_WindowLen = 0;  ///< 0: no windows
    uint32_t m_WindowStep = 0;
    bool m_HasFirstStop = false;
    uint32_t m_FirstStop = 0;
    std::string m_CurvesName;
    std::ofstream m_CurvesOut;
};
