// nuvex-spectrum: the theta pass of region jobs. Reads the XML input as nuvex
// does (window -start..-stop, the same bad-call filter and depth filter) and
// writes the per-block spectrum log-likelihoods of the positions up to
// -first-stop on a fixed theta grid (freqspec/theta_curves.hpp), which
// nuvex-genome sums over regions, contigs and genomes into a theta estimate.
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/input_file.hpp"
#include "data/assembly.hpp"
#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "freqspec/theta_curves.hpp"
#include "model/depth_filter.hpp"
#include "tools/option_parser.hpp"
#include "tools/tool_args.hpp"

namespace {

// The defaults named here are plain text; the ones in force are the initial values in
// SSpectrumOptions, so both must change together.
const char* const kUsage =
    "Usage: nuvex-spectrum -i FILE [options]\n"
    "Writes the spectrum log-likelihood of the positions of a window, per block of positions,\n"
    "at a fixed grid of theta values (the theta curves that nuvex-genome sums and maximises).\n"
    "  -i <file>              the reads (XML, as nuvex reads them; - for standard input)\n"
    "  -start <int>           first position of the window (default: the reads' first)\n"
    "  -stop <int>            last position of the window (default: the reads' last)\n"
    "  -first-stop <int>      last position written (default -stop); the window beyond it\n"
    "                         only counts towards the median depth of -max-depth-ratio\n"
    "  -ci-block <int>        block length in positions (default 5000)\n"
    "  -max-depth-ratio <x>   leave out positions deeper than this multiple of the window's\n"
    "                         median depth (default 0: none)\n"
    "  -bad-q <int>           calls with a q-score below this are bad (default 20)\n"
    "  -maxbad <int>          bad calls kept per position (default 5)\n"
    "  -o <file>              output file (default: standard output)\n"
    "  -h, --help             this help\n"
    "  --version              the version\n";

// The settings as parsed. A position of -1 means the option was not given, which cannot clash with
// a real value because s_Position accepts only 1 and up; an empty m_Output means standard output.
struct SSpectrumOptions {
    std::string m_Input;
    int m_Start = -1;
    int m_Stop = -1;
    int64_t m_FirstStop = -1;
    uint32_t m_BlockLen = 5000;
    double m_MaxDepthRatio = 0;
    int m_BadQ = 20;
    unsigned int m_MaxBad = 5;
    std::string m_Output;
};

// Parses a position counted from 1. The text is read as unsigned and then checked against the int
// range, so 3000000000 is refused instead of turning into a negative number that would look like
// an option not given.
int s_Position(const std::string& opt, const std::string& text)
{
    const uint32_t value = tools::ParseCount<uint32_t>(opt, text);
    if (value == 0 || value > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("bad value '" + text + "' for " + opt + " (a position from 1)");
    return static_cast<int>(value);
}

SSpectrumOptions s_ParseArgs(int argc, char** argv)
{
    SSpectrumOptions opts;
    // The options hold references to opts and write straight into it while Parse runs, so opts
    // must be declared before the parser and outlive it.
    const tools::COptionParser parser(
        {
            tools::TextOption("-i", opts.m_Input),
            tools::FieldOption("-start", opts.m_Start, s_Position),
            tools::FieldOption("-stop", opts.m_Stop, s_Position),
            tools::FieldOption("-first-stop", opts.m_FirstStop, s_Position),
            tools::ValueOption("-ci-block",
                               [&](const std::string& opt, const std::string& v) {
                                   opts.m_BlockLen = tools::ParseCount<uint32_t>(opt, v);
                                   if (opts.m_BlockLen == 0)
                                       throw std::invalid_argument("bad value '" + v + "' for " +
                                                                   opt + " (at least 1)");
                               }),
            tools::ValueOption("-max-depth-ratio",
                               [&](const std::string& opt, const std::string& v) {
                                   opts.m_MaxDepthRatio = tools::ParseReal(opt, v);
                                   // 0 turns the filter off. Ratios between 0 and 1 are refused:
                                   // 0.5 would leave out everything deeper than half the median,
                                   // and so at least half of the positions when the median is
                                   // above 0.
                                   if (opts.m_MaxDepthRatio != 0 && opts.m_MaxDepthRatio < 1)
                                       throw std::invalid_argument("bad value '" + v + "' for " +
                                                                   opt + " (0 or at least 1)");
                               }),
            tools::ValueOption("-bad-q",
                               [&](const std::string& opt, const std::string& v) {
                                   opts.m_BadQ =
                                       static_cast<int>(tools::ParseCount<unsigned int>(opt, v));
                               }),
            tools::CountOption("-maxbad", opts.m_MaxBad),
            tools::TextOption("-o", opts.m_Output),
        },
        tools::eMissingValue);
    // Help and version words were answered by RunTool before.
    parser.Parse(argc, argv);
    // Checked after the whole command line is read, since -i may stand anywhere in it.
    if (opts.m_Input.empty())
        throw std::invalid_argument("no input given (-i FILE)");
    return opts;
}

// Loads the reads, sets the filters on an iterator over the window, builds the curves from that
// iterator and writes them. Failures leave as exceptions.
void s_Run(const SSpectrumOptions& opts)
{
    // Declared outside the branch because the reference in below may refer to it until loading is
    // done.
    std::ifstream inFile;
    if (opts.m_Input != "-")
        OpenInputFile(opts.m_Input, inFile);
    else
        RequireNonEmpty(std::cin, "The XML input on standard input");
    std::istream& in = opts.m_Input == "-" ? std::cin : inFile;
    CAssm assm;
    LoadAssembly(assm, in, DtdSearchDirs(opts.m_Input));
    CAssm_CI iter(assm, opts.m_Start, opts.m_Stop);
    iter.SetCallFilter(opts.m_BadQ, opts.m_MaxBad);
    // The filters are set before BuildThetaCurves gets the iterator. The depth filter sees the
    // whole window, not only the part that is written.
    if (opts.m_MaxDepthRatio > 0)
        MarkOverCovered(iter, opts.m_MaxDepthRatio);
    // Without -first-stop the curves run to the end of the window. With -stop 12000 and
    // -first-stop 10000, positions 10001 to 12000 count towards the median depth but get no
    // curves.
    const uint32_t last =
        opts.m_FirstStop < 0 ? iter.GetStop() : static_cast<uint32_t>(opts.m_FirstStop);
    const SThetaCurves curves = BuildThetaCurves(iter, last, opts.m_BlockLen);
    if (opts.m_Output.empty()) {
        WriteThetaCurves(std::cout, curves);
        // Flushed before the check, because an error such as a full disk may only show when the
        // buffer is written out.
        std::cout.flush();
        if (!std::cout)
            throw std::runtime_error("Error writing to standard output");
        return;
    }
    // Opened only once the curves are built: opening truncates the file, so bad input leaves an
    // earlier result untouched.
    std::ofstream out(opts.m_Output);
    if (!out.good())
        throw std::runtime_error("Cannot open output file '" + opts.m_Output + "'");
    WriteThetaCurves(out, curves);
    // Closing writes out the rest of the buffer, so the check after it also covers the last bytes.
    out.close();
    if (out.fail())
        throw std::runtime_error("Error writing output file '" + opts.m_Output + "'");
}

}  // namespace

int main(int argc, char** argv)
{
    // Parsing takes place inside the callback, so exceptions from a bad option pass through
    // RunTool just like those from the run itself.
    return tools::RunTool(argc, argv, "nuvex-spectrum", kUsage, NUVEX_VERSION, [&] {
        s_Run(s_ParseArgs(argc, argv));
        return 0;
    });
}
