// Entry point of nuvex-bam2xml: reads the options, converts the aligned reads
// of one contig or region to the XML input of nuvex, and turns every error
// into one message on standard error and exit status 1.
#include <getopt.h>
#include <htslib/sam.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "tools/bam2xml/bam_to_xml.hpp"
#include "tools/bam2xml/contig_list.hpp"
#include "tools/tool_args.hpp"

namespace {

const char* const kProgram = "nuvex-bam2xml";

// The defaults quoted in this text repeat the initial values in SBam2XmlOptions, and the options
// repeat the table and letter string in s_Parse. Nothing ties them together, so they have to be
// changed together.
const char* const kUsage =
    "Usage: nuvex-bam2xml [options] FILE [REGION]\n"
    "       nuvex-bam2xml -l [options] FILE\n"
    "\n"
    "Converts aligned reads (SAM, BAM or CRAM) of one contig to the XML input\n"
    "of nuvex. Each template (query name) becomes one <Chr>; a read's start is\n"
    "the 1-based position of its first aligned base (SAM's POS).\n"
    "\n"
    "  FILE     the alignments; \"-\" for standard input\n"
    "  REGION   contig, or contig:start-end (1-based, inclusive) as in samtools;\n"
    "           needs an index (.bai, .csi or .crai) beside FILE\n"
    "\n"
    "Options:\n"
    "  -c, --contig NAME      without REGION: the contig to convert (the index is\n"
    "                         used when present); may be left out when the header\n"
    "                         names a single contig\n"
    "  -o, --output FILE      write the document to FILE (default: standard output)\n"
    "  -q, --min-mapq N       skip records with a mapping quality below N (default 20)\n"
    "  -F, --exclude FLAGS    skip records with any of these flags, as a number or\n"
    "                         names (default SECONDARY,QCFAIL,DUP,SUPPLEMENTARY;\n"
    "                         unmapped records are always skipped)\n"
    "  -d, --max-insert N     treat mates further apart than N positions as\n"
    "                         unpaired; 0 for no limit (default 100000)\n"
    "  -Q, --default-qual Q   q-score for records without base qualities\n"
    "                         (default: such a record is an error)\n"
    "  -T, --reference FASTA  reference sequence for CRAM input\n"
    "  -l, --list             list every contig of the header instead: name,\n"
    "                         length, reads passing the filters and mean depth\n"
    "                         of their aligned bases (tab-separated)\n"
    "  -r, --max-depth-ratio R\n"
    "                         with -l: also the median depth of the covered\n"
    "                         positions, the positions deeper than R times it\n"
    "                         (left out by nuvex -max-depth-ratio R) and the mean\n"
    "                         depth of the others\n"
    "  -v, --verbose          print counts of records, reads and chromosomes\n"
    "  -h, --help             show this help\n"
    "      --version          show the version\n";

// An error in the command line itself. The separate type lets main add the hint about -h, which
// errors from reading or converting the data don't get.
class CUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole decimal number within lo..hi, or throws CUsageError naming `what`. `from_chars`
// skips no blanks and takes no plus sign; "20x" stops at the x and is refused because `ptr` is not
// at the end, and a number too large for 64 bits is refused through `ec`.
int64_t s_ParseInt(const char* text, int64_t lo, int64_t hi, const std::string& what)
{
    int64_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || ptr == text || value < lo || value > hi)
        throw CUsageError("invalid " + what + " '" + std::string(text) + "' (expected " +
                          std::to_string(lo) + ".." + std::to_string(hi) + ")");
    return value;
}

// The parsed command line. When m_Help or m_Version is set, parsing stopped early and the other
// fields may be incomplete, the input path among them, so those two must be looked at first.
struct SCommandLine {
    SBam2XmlOptions m_Opts;
    // Empty means standard output.
    std::string m_Output;
    bool m_Verbose = false;
    bool m_List = false;
    // 0 turns the depth filter off; otherwise a finite ratio of at least 1.
    double m_MaxDepthRatio = 0;
    bool m_Help = false;
    bool m_Version = false;
};

// Works through getopt's global state (`optind`, `optarg`, `opterr`), so it is meant to run once
// per process. Throws CUsageError for a command line it can't accept.
SCommandLine s_Parse(int argc, char** argv)
{
    // The last column is the value getopt_long returns, so a long option shares the case of its
    // short letter. 'V' is absent from the short option string, which leaves version without a
    // short form. The zero entry ends the table.
    static const option kLong[] = {
        {"contig", required_argument, nullptr, 'c'},
        {"output", required_argument, nullptr, 'o'},
        {"min-mapq", required_argument, nullptr, 'q'},
        {"exclude", required_argument, nullptr, 'F'},
        {"max-insert", required_argument, nullptr, 'd'},
        {"default-qual", required_argument, nullptr, 'Q'},
        {"reference", required_argument, nullptr, 'T'},
        {"list", no_argument, nullptr, 'l'},
        {"max-depth-ratio", required_argument, nullptr, 'r'},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    SCommandLine cl;
    // The single-dash long forms of the other nuvex tools, which getopt would
    // read as bundled letters.
    const tools::EInfoRequest info =
        tools::ScanInfoRequest(argc, argv, tools::eSingleDashLong, true);
    // Returning here skips the checks further down, so asking for help or the version needs no
    // input file.
    if (info != tools::eNoInfo) {
        (info == tools::eHelp ? cl.m_Help : cl.m_Version) = true;
        return cl;
    }
    // Keeps getopt from printing its own messages; errors are reported through CUsageError
    // instead.
    opterr = 0;
    int c = 0;
    // The leading colon makes getopt return ':' for a missing value, which keeps that case apart
    // from an unknown option ('?').
    while ((c = getopt_long(argc, argv, ":c:o:q:F:d:Q:T:lr:vh", kLong, nullptr)) != -1) {
        switch (c) {
            case 'c':
                cl.m_Opts.m_Contig = optarg;
                break;
            case 'o':
                cl.m_Output = optarg;
                break;
            case 'q':
                cl.m_Opts.m_MinMapQ =
                    static_cast<int>(s_ParseInt(optarg, 0, 255, "minimum mapping quality"));
                break;
            case 'F': {
                // The given flags replace the default set and are not added to it: `-F DUP` skips
                // duplicates but lets secondary and supplementary records through. The range test
                // comes before the cast, which would otherwise cut the value to 16 bits.
                const int flags = bam_str2flag(optarg);
                if (flags < 0 || flags > 0xffff)
                    throw CUsageError("invalid flags '" + std::string(optarg) + "'");
                cl.m_Opts.m_ExcludeFlags = static_cast<uint16_t>(flags);
                break;
            }
            case 'd':
                cl.m_Opts.m_MaxInsert = s_ParseInt(optarg, 0, INT64_MAX, "maximum insert");
                break;
            // 93 is the highest q-score SAM text can hold, as character 33 + 93 = 126. The lower
            // bound of 0 keeps -1, which stands for "no default", from being given by hand.
            case 'Q':
                cl.m_Opts.m_DefaultQual =
                    static_cast<int>(s_ParseInt(optarg, 0, 93, "default q-score"));
                break;
            case 'T':
                cl.m_Opts.m_Reference = optarg;
                break;
            case 'l':
                cl.m_List = true;
                break;
            case 'r': {
                char* end = nullptr;
                const double r = std::strtod(optarg, &end);
                // Refuses text without a number, trailing characters, negative values and ratios
                // between 0 and 1. NaN fails both comparisons and so is refused by the negated
                // test; infinity, also from an overflow such as 1e999, is caught by `isfinite`.
                if (end == optarg || *end != '\0' || !(r == 0 || r >= 1) || !std::isfinite(r))
                    throw CUsageError("invalid depth ratio '" + std::string(optarg) +
                                      "' (expected 0 or a number of at least 1)");
                cl.m_MaxDepthRatio = r;
                break;
            }
            case 'v':
                cl.m_Verbose = true;
                break;
            case 'h':
                cl.m_Help = true;
                return cl;
            case 'V':
                cl.m_Version = true;
                return cl;
            case ':':
                // A value can be missing only when the option is the last argument; getopt has
                // already stepped past it, so `optind - 1` is the option as typed.
                throw CUsageError("option '" + std::string(argv[optind - 1]) + "' needs a value");
            default:
                throw CUsageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    // Tested after the loop so that -r and -l may come in either order. `-r 0` passes without -l,
    // as it leaves the filter off.
    if (cl.m_MaxDepthRatio > 0 && !cl.m_List)
        throw CUsageError("-r/--max-depth-ratio needs -l");
    const int rest = argc - optind;
    if (rest < 1)
        throw CUsageError("no input file given");
    // A listing covers the whole file, so it takes no REGION. A contig given with -c is not
    // checked here: ListContigs refuses it with -l, and s_Select refuses it beside a region.
    const int maxRest = cl.m_List ? 1 : 2;
    if (rest > maxRest)
        throw CUsageError("unexpected argument '" + std::string(argv[optind + maxRest]) + "'");
    cl.m_Opts.m_Path = argv[optind];
    if (rest == 2)
        cl.m_Opts.m_Region = argv[optind + 1];
    return cl;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        // Parsing comes before the output file is opened, so a mistyped command line doesn't empty
        // an existing file.
        SCommandLine cl = s_Parse(argc, argv);
        if (cl.m_Help) {
            std::cout << kUsage;
            return 0;
        }
        if (cl.m_Version) {
            // NUVEX_VERSION has to be a macro giving a string literal, since it is joined to its
            // neighbours at compile time.
            std::cout << kProgram << " " NUVEX_VERSION "\n";
            return 0;
        }
        // Declared outside the `if` because `out` may refer to it until the end of the block.
        std::ofstream file;
        if (!cl.m_Output.empty()) {
            file.open(cl.m_Output, std::ios::binary);
            if (!file)
                throw std::runtime_error("cannot create '" + cl.m_Output + "'");
        }
        std::ostream& out = cl.m_Output.empty() ? std::cout : file;
        if (cl.m_List) {
            // The extra columns depend on the same test, ratio above 0, that makes ListContigs
            // compute them.
            WriteContigList(ListContigs(cl.m_Opts, cl.m_MaxDepthRatio), out,
                            cl.m_MaxDepthRatio > 0);
            return 0;
        }
        const SBam2XmlStats stats = ConvertBam(cl.m_Opts, out);
        // Shown even without -v, and on standard error because standard output may carry the
        // document. The limit printed repeats the choice of `maxGap` in ConvertBam and must follow
        // it: with `-d 0` both give kDefaultMaxGap.
        if (stats.m_LongGaps > 0)
            std::cerr << kProgram << ": warning: " << stats.m_LongGaps
                      << " deletion(s) longer than a template can span ("
                      << (cl.m_Opts.m_MaxInsert > 0 ? cl.m_Opts.m_MaxInsert : kDefaultMaxGap)
                      << " positions, -d) not written as gaps; each read goes on after its "
                         "deletion as a separate read\n";
        // Reads can outnumber the records kept, since a record split at a skipped region or a long
        // deletion is written as several reads.
        if (cl.m_Verbose)
            std::cerr << kProgram << ": " << stats.m_Records << " records, " << stats.m_Reads
                      << " reads in " << stats.m_Chrs << " chromosomes; skipped "
                      << stats.m_SkippedFlag << " by flag, " << stats.m_SkippedMapQ
                      << " by mapping quality, " << stats.m_SkippedEmpty
                      << " without aligned bases; at most " << stats.m_MaxHeld
                      << " templates held\n";
        return 0;
    } catch (const CUsageError& e) {
        // This handler has to stand before the one for std::exception, which would also match a
        // CUsageError and drop the hint.
        std::cerr << kProgram << ": " << e.what() << "\nTry '" << kProgram << " -h' for help.\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << kProgram << ": " << e.what() << "\n";
        return 1;
    }
}
