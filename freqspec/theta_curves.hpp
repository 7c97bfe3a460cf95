// Per-block theta curves: the spectrum log-likelihood of the columns of each
// block of positions at every point of a fixed theta grid, so that theta can
// be estimated over region jobs, contigs and whole genomes by adding curves,
// and bootstrapped by resampling blocks - as the rho curves of -curves-out.
//
// A column's probability under the neutral spectrum (CFSNeutral, with the
// error-aware minor-count likelihoods that -joint-est uses) is linear in
// theta, A + B theta, so each column costs two spectrum sums and one
// logarithm per grid point. Positions no read covers and columns of one call
// add a term that does not depend on theta and are left out; over-covered
// columns (the depth filter) are left out as nuvex leaves them out.
//
// File layout (tab-separated; numbers at full precision, %.17g):
//   # nuvex theta curves                  first line, fixed
//   # format <TAB> 1                      layout version
//   # block_length <TAB> B
//   # positions <TAB> first <TAB> last    the positions analysed (or "none")
//   # grid_theta <TAB> the grid thetas
//   # block_start <TAB> block_end <TAB> sites <TAB> ll_1 ... ll_G
//   then one line per block holding sites: its first and last position, the
//   columns summed and the G log-likelihoods (-inf where a column's
//   probability is not positive).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class CAssm_CI;

/// The layout version written and read.
constexpr int kThetaCurveFormat = 1;

/// Theta grid: kThetaGridPoints thetas per position, evenly spaced in log
/// between kThetaGridLow and kThetaGridHigh. Below 1e-5 a contig of a few
/// hundred kb holds hardly a mutation; above 0.1 the neutral model's
/// probability of no minor allele turns negative for columns of about 12,000
/// calls (theta times the harmonic number must stay below 1).
constexpr double kThetaGridLow = 1e-5;
constexpr double kThetaGridHigh = 0.1;
constexpr unsigned int kThetaGridPoints = 73;  // 8 points per factor of 3.2

/// One block's curve.
struct SThetaBlock {
    uint32_t m_Index = 0;          ///< block k covers positions k*len+1 .. (k+1)*len
    uint64_t m_Sites = 0;          ///< columns summed into the curve
    std::vector<double> m_LogLik;  ///< one value per grid point
};

/// The theta curves of one window (or of several, combined).
struct SThetaCurves {
    uint32_t m_BlockLen = 5000;       ///< positions per block, at least 1
    std::vector<double> m_GridTheta;  ///< increasing
    /// Position ranges [first, last] analysed, ascending and disjoint.
    std::vector<std::pair<uint32_t, uint32_t>> m_Positions;
    std::vector<SThetaBlock> m_Blocks;  ///< blocks with sites, increasing index
};

/// The grid thetas (kThetaGridPoints values, increasing).
std::vector<double> ThetaGrid();

/// The curves of the positions from `iter`'s current one to `lastPos` (at
/// most its stop) in blocks of `blockLen` positions, on ThetaGrid(). Columns
/// are built here with the iterator's call filter; over-covered ones are
/// skipped.
SThetaCurves BuildThetaCurves(const CAssm_CI& iter, uint32_t lastPos, uint32_t blockLen);

/// Writes `curves` in the layout above.
void WriteThetaCurves(std::ostream& out, const SThetaCurves& curves);

/// True when `firstLine` is the first line of a theta curve file.
bool IsThetaCurveHeader(const std::string& firstLine);

/// Reads a theta curve file; `name` appears in messages. Throws
/// std::runtime_error "<name>:<line>: <what>" for a malformed line or a block
/// outside the positions or out of order, and "<name>: ..." for a missing
/// header line or an unknown format version.
SThetaCurves ReadThetaCurves(std::istream& in, const std::string& name);

/// One set from the sets of the regions of one contig (named by `names` in
/// messages): curves of a block that two regions share are added. Throws
/// std::runtime_error when block lengths or grids differ or when two sets
/// analysed the same position.
SThetaCurves CombineThetaCurves(const std::vector<SThetaCurves>& sets,
                                const std::vector<std::string>& names);

/// The theta of the summed `curves` (each with the grid's points), refined
/// by the cubic fit that refines rho; NaN when `curves` is empty.
double CurvesTheta(const std::vector<double>& grid,
                   const std::vector<const std::vector<double>*>& curves);
