// nuvex-combine: the gather step of region jobs. Reads the block-curve files
// that `nuvex -curves-out` wrote for the regions of one contig, checks that
// they were computed alike and cover disjoint blocks, sums the curves and
// refines the maximum exactly as `nuvex -surface` does; optionally adds the
// block-bootstrap interval, or prints rho along the contig in windows.
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimate/block_bootstrap.hpp"
#include "estimate/curve_file.hpp"
#include "estimate/curve_set.hpp"
#include "estimate/grid_refine.hpp"
#include "estimate/rho_windows.hpp"
#include "tools/option_parser.hpp"
#include "tools/tool_args.hpp"

namespace {

// Arguments become an SCombineOptions, each named file is read into a curve set, and the sets are
// combined into one before anything is computed. The combined set then goes one of two ways: to
// the window table when -windows was given, else to s_PrintRow for a single row over the whole
// contig. Bad arguments are raised as std::invalid_argument and unusable input as
// std::runtime_error, from within the function handed to RunTool. Results go to standard output;
// warnings and notes go to standard error, so the table can be piped on.
const char* const kUsage =
    "Usage: nuvex-combine [options] FILE...\n"
    "Sums the block curves that `nuvex -curves-out` wrote for the regions of one contig,\n"
    "refines the maximum as `nuvex -surface` does and prints one header line and one row:\n"
    "theta, rho, ci_low, ci_high (NA without -ci), pairs and blocks with pairs.\n"
    "  -ci <int>           bootstrap replicates for a 95% interval of rho (default 0: none)\n"
    "  -seed <int>         random seed of the bootstrap (default 1)\n"
    "  -ci-block <int>     block length of the bootstrap, a multiple of the files' (default:\n"
    "                      chosen from the window and the reads' span as nuvex chooses it)\n"
    "  -windows <int>      print rho in windows of this many positions instead (a multiple\n"
    "                      of the files' block length)\n"
    "  -window-step <int>  step between window starts (default the window length)\n"
    "  -h, --help          this help\n"
    "  --version           the version\n";

// In the three length fields 0 means "not given". That is unambiguous because s_Positive refuses
// an explicit 0 on the command line.
struct SCombineOptions {
    unsigned int m_Replicates = 0;
    uint32_t m_Seed = 1;
    uint32_t m_BlockLen = 0;  ///< -ci-block; 0: chosen
    uint32_t m_WindowLen = 0;
    // Stays 0 only without -windows; otherwise s_ParseArgs puts the window length here when no
    // step was given.
    uint32_t m_WindowStep = 0;
    std::vector<std::string> m_Files;
};

// Parses a length that must be at least 1, which keeps 0 free as the mark of an absent option in
// SCombineOptions.
uint32_t s_Positive(const std::string& opt, const std::string& text)
{
    const uint32_t value = tools::ParseCount<uint32_t>(opt, text);
    if (value == 0)
        throw std::invalid_argument("bad value '" + text + "' for " + opt + " (at least 1)");
    return value;
}

SCombineOptions s_ParseArgs(int argc, char** argv)
{
    SCombineOptions opts;
    const tools::COptionParser parser(
        {
            tools::CountOption("-ci", opts.m_Replicates),
            tools::CountOption("-seed", opts.m_Seed),
            tools::FieldOption("-ci-block", opts.m_BlockLen, s_Positive),
            tools::FieldOption("-windows", opts.m_WindowLen, s_Positive),
            tools::FieldOption("-window-step", opts.m_WindowStep, s_Positive),
        },
        tools::eMissingValue, [&](const std::string& file) { opts.m_Files.push_back(file); });
    // Help and version words were answered by RunTool before.
    parser.Parse(argc, argv);
    // Checks that involve several options wait until Parse is done, so the order of the options on
    // the command line does not matter.
    if (opts.m_Files.empty())
        throw std::invalid_argument("no curve files given");
    if (opts.m_WindowStep > 0 && opts.m_WindowLen == 0)
        throw std::invalid_argument("-window-step needs -windows");
    if (opts.m_BlockLen > 0 && opts.m_WindowLen > 0)
        throw std::invalid_argument(
            "-ci-block is for the whole interval; windows resample the "
            "files' blocks");
    // With -windows 100000 alone the step becomes 100000 and the windows lie end to end; without
    // -windows both stay 0.
    if (opts.m_WindowStep == 0)
        opts.m_WindowStep = opts.m_WindowLen;
    return opts;
}

// Two block lengths are at work here: the estimate and the printed counts use the files' own
// blocks, while the interval may resample longer ones merged from them. The set must have a grid
// that is not empty, which main checks before calling.
void s_PrintRow(const SCurveSet& set, const SCombineOptions& opts)
{
    // The bootstrap resamples blocks of -ci-block positions, else of the
    // length chosen from the window, made of the files' blocks.
    const uint32_t own = set.m_Curves.m_BlockLen;
    const uint32_t len = opts.m_BlockLen ? opts.m_BlockLen : ChooseSetBlockLength(set);
    // Longer blocks are built from whole file blocks. With files of 10000 positions, 50000 passes
    // (remainder 0) and 25000 is refused (remainder 5000). Without -ci the length is not used, so
    // it is not checked either.
    if (opts.m_Replicates > 0 && len % own != 0)
        throw std::runtime_error("-ci-block " + std::to_string(len) +
                                 " is not a multiple of the files' block length (" +
                                 std::to_string(own) + ")");
    const TCurveRefs curves = CurvesIn(set, 0, UINT32_MAX);
    // The same refinement as the -surface result, with its warnings.
    const std::vector<double> rho = KeptRho(set);
    // An empty list of curves cannot tell the grid's length, so the size is passed along.
    const std::vector<double> summed = SumCurves(curves, rho.size());
    const double estimate = RefineCurve(rho, summed, &std::cerr);
    // Without curves there is no peak to judge, so the warning is held back.
    if (!curves.empty() && PeaksAtLowestRho(summed))
        std::cerr << "nuvex-combine: " << LowestRhoWarning(rho[0]) << '\n';
    // Keeps its default values when no replicates were asked for; the row then shows NA for both
    // ends.
    SRhoInterval ci;
    if (opts.m_Replicates > 0) {
        // When the lengths agree the curves are used as they are and merged stays an empty set. It
        // is a named local so that it lives as long as resampled, which is taken from it.
        const SCurveSet merged = len == own ? SCurveSet() : MergeBlocks(set, len);
        const TCurveRefs resampled = len == own ? curves : CurvesIn(merged, 0, UINT32_MAX);
        // Judged on the merged blocks, since their number is what the bootstrap draws from, not
        // the number of blocks in the files.
        const std::string warning = FewBlocksWarning(resampled.size(), len);
        if (!warning.empty())
            std::cerr << "nuvex-combine: " << warning << '\n';
        CBlockBootstrap bootstrap(opts.m_Seed, 0);
        ci = bootstrap.Interval(rho, resampled, opts.m_Replicates);
        // Shown only when the length was chosen here; a user who passed -ci-block knows it
        // already.
        if (!opts.m_BlockLen && !curves.empty())
            std::cerr << "nuvex-combine: Note: the interval resamples blocks of " << len
                      << " positions, chosen from the window (-ci-block sets it).\n";
    }
    std::cout << "theta\trho\tci_low\tci_high\tpairs\tblocks\n" << set.m_Theta << '\t';
    // RefineCurve returns a number even when nothing was summed, so NaN replaces it and the column
    // reads NA.
    PrintValueOrNA(std::cout, curves.empty() ? std::nan("") : estimate);
    std::cout << '\t';
    PrintValueOrNA(std::cout, ci.m_Low);
    std::cout << '\t';
    PrintValueOrNA(std::cout, ci.m_High);
    // Both counts refer to the files' blocks: 40 blocks resampled as 8 merged ones are still
    // printed as 40.
    std::cout << '\t' << PairsIn(set, 0, UINT32_MAX) << '\t' << curves.size() << '\n';
}

}  // namespace

// Runs the steps in order inside the function given to RunTool: parse, read, combine, check the
// grid, print. Nothing is written to standard output before all files have been read and combined.
int main(int argc, char** argv)
{
    // Help and version come first, wherever they stand.
    return tools::RunTool(argc, argv, "nuvex-combine", kUsage, NUVEX_VERSION, [&] {
        const SCombineOptions opts = s_ParseArgs(argc, argv);
        // Kept in the order of opts.m_Files, because CombineCurveSets receives both lists side by
        // side.
        std::vector<SCurveSet> sets;
        for (const std::string& name : opts.m_Files) {
            std::ifstream in(name);
            if (!in.good())
                throw std::runtime_error("cannot open '" + name + "'");
            sets.push_back(ReadCurveFile(in, name));
        }
        const SCurveSet all = CombineCurveSets(sets, opts.m_Files);
        // Both kinds of output look for a maximum on the grid, so an empty grid is refused before
        // the choice between them.
        if (all.m_GridPoints == 0)
            throw std::runtime_error(
                "the likelihood grid is empty: the likelihood table does "
                "not reach the grid's smallest rho");
        // The length doubles as the switch: it is above 0 exactly when -windows was given. The
        // last argument of the table call says whether intervals were asked for.
        if (opts.m_WindowLen > 0)
            WriteWindowTable(std::cout,
                             RhoWindows(all, opts.m_WindowLen, opts.m_WindowStep, opts.m_Replicates,
                                        opts.m_Seed),
                             opts.m_Replicates > 0);
        else
            s_PrintRow(all, opts);
        return 0;
    });
}
