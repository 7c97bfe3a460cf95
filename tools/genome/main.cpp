// nuvex-genome: the estimate of a genome (or of one contig) from the curve
// files of its contigs: the rho curves of `nuvex -curves-out` and the theta
// curves of nuvex-spectrum, each contig's regions combined as nuvex-combine
// combines them, the contigs' curves summed, rho and theta refined, and one
// block bootstrap for rho, theta and rho/theta (estimate/genome_curves.hpp).
// With -sample-curves it sums the contigs' sample curves of `nuvex
// -sample-curves` instead: the genome's model-based interval
// (estimate/sample_curves.hpp).
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimate/genome_curves.hpp"
#include "estimate/model_interval.hpp"
#include "estimate/sample_curves.hpp"
#include "tools/option_parser.hpp"
#include "tools/tool_args.hpp"

namespace {

// Turns a list of contig and curve-file pairs into one tab-separated result table on standard
// output. Arguments become an options struct, the list becomes two parallel vectors matched by
// index, and those vectors feed one of two paths: the sample-curve path, which prints an interval
// or a yes/no probe, or the bootstrap path, which prints one row of estimates. Problems are raised
// as exceptions inside the callback that main gives to RunTool, and warnings go to standard error,
// so standard output carries only the table. On both paths the checks made here come before the
// first output, so when one of them fails no partial table is left.
const char* const kUsage =
    "Usage: nuvex-genome [options] LIST\n"
    "Estimates rho, theta and rho/theta of a set of contigs (a genome) from their curve files.\n"
    "LIST (- for standard input) holds one line per file, contig<TAB>file: the rho curve files\n"
    "of nuvex -curves-out and the theta curve files of nuvex-spectrum of the contigs' regions.\n"
    "Prints one header line and one row: theta theta_low theta_high rho ci_low ci_high\n"
    "rho_per_theta rpt_low rpt_high pairs sites blocks contigs (NA where not computed).\n"
    "  -ci <int>           bootstrap replicates for the 95% intervals (default 0: none)\n"
    "  -seed <int>         random seed of the bootstrap (default 1)\n"
    "  -stream <int>       random stream of the bootstrap (default 0): give each sample its\n"
    "                      own, so that their intervals are drawn independently\n"
    "  -replicates <file>  write each replicate's rho and theta, one line each\n"
    "  -sample-curves      LIST names the sample curve files of nuvex -sample-curves, one per\n"
    "                      contig: prints the model-based interval of the genome (the 2.5%\n"
    "                      and 97.5% points of the samples' re-estimates): ci_low ci_high\n"
    "                      ci_method samples failed\n"
    "  -at-most <real>     with -sample-curves, for the test inversion at the grid's lower end:\n"
    "                      instead of the interval, whether the samples (simulated at a probed\n"
    "                      rho) accept that rho for an estimate of <real>, that is whether at\n"
    "                      least 2.5% of their re-estimates are at most <real>: samples failed\n"
    "                      at_most accepted (yes or no)\n"
    "  -h, --help          this help\n"
    "  --version           the version\n";

// The initial values are what a run uses when an option is absent, so they must agree with the
// defaults quoted in kUsage (0 replicates, seed 1, stream 0).
struct SGenomeOptions {
    unsigned int m_Replicates = 0;
    uint32_t m_Seed = 1;
    uint64_t m_Stream = 0;
    std::string m_ReplicateFile;
    std::string m_List;
    bool m_SampleCurves = false;
    double m_AtMost = -1;  ///< -at-most, when given (>= 0)
};

// Fills the options through handlers that hold references into `opts`, so `opts` must outlive the
// Parse call. Rules that involve more than one argument are tested after parsing, which makes them
// independent of the order on the command line.
SGenomeOptions s_ParseArgs(int argc, char** argv)
{
    SGenomeOptions opts;
    bool haveList = false;
    const tools::COptionParser parser(
        {
            tools::CountOption("-ci", opts.m_Replicates),
            tools::CountOption("-seed", opts.m_Seed),
            tools::CountOption("-stream", opts.m_Stream),
            tools::TextOption("-replicates", opts.m_ReplicateFile),
            tools::FlagOption("-sample-curves", opts.m_SampleCurves),
            tools::ValueOption("-at-most",
                               [&](const std::string& opt, const std::string& v) {
                                   opts.m_AtMost = tools::ParseReal(opt, v);
                                   if (opts.m_AtMost < 0)
                                       throw std::invalid_argument("bad value '" + v + "' for " +
                                                                   opt + " (at least 0)");
                               }),
        },
        tools::eMissingValue, [&](const std::string& list) {
            // A separate flag rather than a test for an empty `m_List`, so that an empty argument
            // also counts as a list and a second one is still refused.
            if (haveList)
                throw std::invalid_argument("more than one list given ('" + opts.m_List +
                                            "' and '" + list + "')");
            opts.m_List = list;
            haveList = true;
        });
    // Help and version words were answered by RunTool before.
    parser.Parse(argc, argv);
    if (!haveList)
        throw std::invalid_argument("no list of curve files given");
    // The initial -1 means the option was not given, so a threshold of 0 is a real request and
    // also needs -sample-curves.
    if (opts.m_AtMost >= 0 && !opts.m_SampleCurves)
        throw std::invalid_argument("-at-most needs -sample-curves");
    return opts;
}

// The list's contigs and files, in order.
void s_ReadList(std::istream& in, const std::string& name, std::vector<std::string>& contigs,
                std::vector<std::string>& files)
{
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before blank and '#' lines are skipped, so the number in an error message is the
        // line's true place in the file.
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        // Exactly one tab is accepted, with text on both sides: "chr1<TAB>a.txt" has its tab at
        // index 4 and gives "chr1" and "a.txt". An empty contig, an empty file name or a third
        // column is an error.
        const size_t tab = line.find('\t');
        if (tab == 0 || tab == std::string::npos || tab + 1 == line.size() ||
            line.find('\t', tab + 1) != std::string::npos)
            throw std::runtime_error(name + ":" + std::to_string(lineNo) +
                                     ": expected contig<TAB>file, found '" + line + "'");
        // Both vectors grow together, so index i of one belongs to index i of the other. A contig
        // named on several lines is kept once per line, not merged here.
        contigs.push_back(line.substr(0, tab));
        files.push_back(line.substr(tab + 1));
    }
    // Also reached when the list holds nothing but blank and '#' lines.
    if (files.empty())
        throw std::runtime_error(name + ": no curve files listed");
}

void s_Print(std::ostream& out, double value)
{
    PrintValueOrNA(out, value);
}

// -sample-curves: the model-based interval of the contigs' summed sample
// curves, or with -at-most whether they accept their rho.
void s_SampleCurvesInterval(const std::vector<std::string>& contigs,
                            const std::vector<std::string>& files, double atMost)
{
    std::vector<SSampleCurves> curves;
    for (const std::string& file : files) {
        std::ifstream in(file);
        if (!in.good())
            throw std::runtime_error("cannot open '" + file + "'");
        // Pushed in list order, so that `curves` lines up with `contigs` in the call below.
        curves.push_back(ReadSampleCurves(in, file));
    }
    const SSampleInterval ci = SampleCurvesInterval(curves, contigs);
    // This branch reports `m_Failed` alone, whereas the interval further down also counts the
    // samples without a ratio, so the two "failed" columns are not the same number.
    if (atMost >= 0) {
        // As a probe of the run's own test inversion: failed samples are
        // left out, and none left rejects the rho.
        std::cout << "samples\tfailed\tat_most\taccepted\n"
                  << ci.m_Samples << '\t' << ci.m_Failed << '\t'
                  << ModelProbeAtMost(ci.m_Estimates, atMost) << '\t'
                  << (ModelProbeAccepts(ci.m_Estimates, atMost) ? "yes" : "no") << '\n';
        return;
    }
    // Samples that give no ratio statistic are left out of the interval.
    const uint64_t failed = ci.m_Failed + ci.m_NoRatio;
    // Doubling keeps the test in integers: of 10 samples, 5 failures pass (10 > 10 is false) and 6
    // stop the run (12 > 10).
    if (failed * 2 > ci.m_Samples)
        throw std::runtime_error("the model-based interval failed: " + std::to_string(failed) +
                                 " of " + std::to_string(ci.m_Samples) +
                                 " samples gave no estimate");
    if (failed > 0)
        std::cerr << "nuvex-genome: " << failed << " of " << ci.m_Samples
                  << " samples gave no estimate and were left out\n";
    std::cout << "ci_low\tci_high\tci_method\tsamples\tfailed\n";
    s_Print(std::cout, ci.m_Ci.m_Low);
    std::cout << '\t';
    s_Print(std::cout, ci.m_Ci.m_High);
    std::cout << "\tmodel\t" << ci.m_Samples << '\t' << failed << '\n';
}

}  // namespace

int main(int argc, char** argv)
{
    return tools::RunTool(argc, argv, "nuvex-genome", kUsage, NUVEX_VERSION, [&] {
        const SGenomeOptions opts = s_ParseArgs(argc, argv);
        std::vector<std::string> contigs, files;
        if (opts.m_List == "-") {
            s_ReadList(std::cin, "standard input", contigs, files);
        } else {
            std::ifstream in(opts.m_List);
            if (!in.good())
                throw std::runtime_error("cannot open '" + opts.m_List + "'");
            s_ReadList(in, opts.m_List, contigs, files);
        }
        // This path returns before the bootstrap, so the replicate count, seed, stream and
        // replicate file have no effect on it.
        if (opts.m_SampleCurves) {
            s_SampleCurvesInterval(contigs, files, opts.m_AtMost);
            return 0;
        }
        const CGenomeCurves genome(ReadContigCurves(contigs, files));
        const SGenomeEstimate est = genome.Estimate(opts.m_Replicates, opts.m_Seed, opts.m_Stream);
        for (const std::string& warning : genome.Warnings(opts.m_Replicates))
            std::cerr << "nuvex-genome: " << warning << '\n';
        if (!opts.m_ReplicateFile.empty()) {
            std::ofstream reps(opts.m_ReplicateFile);
            // Seventeen significant digits are enough to restore a double exactly. The setting
            // belongs to this stream alone; the result row is built in another one with the
            // default precision.
            reps.precision(17);
            reps << "rho\ttheta\n";
            // Each pair holds rho first and theta second, the reverse of the result row, where
            // theta leads.
            for (const auto& r : est.m_Replicates) {
                s_Print(reps, r.first);
                reps << '\t';
                s_Print(reps, r.second);
                reps << '\n';
            }
            // Closing first flushes the buffer, so a late write error shows in the test below. A
            // file that could not be opened is caught there too, because its stream is already in
            // the failed state.
            reps.close();
            if (reps.fail())
                throw std::runtime_error("Error writing output file '" + opts.m_ReplicateFile +
                                         "'");
        }
        std::ostringstream row;
        // The order must follow the header printed below: theta, rho and their ratio, each
        // followed by its low and high bound. These nine values and the four counts make the 13
        // columns; the plain ci_low and ci_high are those of rho.
        const double values[] = {est.m_Theta,       est.m_ThetaCi.m_Low, est.m_ThetaCi.m_High,
                                 est.m_Rho,         est.m_RhoCi.m_Low,   est.m_RhoCi.m_High,
                                 est.m_RhoPerTheta, est.m_RatioCi.m_Low, est.m_RatioCi.m_High};
        // The tab after the last value is wanted, since the counts continue the same row.
        for (double v : values) {
            s_Print(row, v);
            row << '\t';
        }
        row << est.m_Pairs << '\t' << est.m_Sites << '\t' << est.m_Blocks << '\t'
            << genome.Contigs() << '\n';
        std::cout << "theta\ttheta_low\ttheta_high\trho\tci_low\tci_high\trho_per_theta\trpt_low\t"
                     "rpt_high\tpairs\tsites\tblocks\tcontigs\n"
                  << row.str();
        return 0;
    });
}
