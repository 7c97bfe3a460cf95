// Command line of nuvex-sim. The per-contig options (-n, -depth, -L, -rho,
// -theta, -pairs, and -model) take one value for every contig or a
// comma-separated list of one value per contig, or with -genomes one value
// per genome.
#include "tools/sim/sim_options.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "tools/option_parser.hpp"
#include "tools/tool_args.hpp"

// Turns the command line into one SSimOptions in which every contig has its own settled
// parameters. The option setters only store what they read; rules that span several options are
// checked after the whole line is read, since options may come in any order. The number of contigs
// is settled first, then the list lengths are checked against it, and only then are values spread
// over the contigs, because SPerContig::At indexes without a check. SampleChromosomes relies on
// the same checks and on the same layout of consecutive contigs per genome.
const char* const kSimUsage =
    "Usage: nuvex-sim -o <dir> [options]\n"
    "Simulates metagenomic samples with known truth. With one contig and one sample\n"
    "it writes <dir>/reads.xml, <dir>/nuvex_r.dtd and <dir>/truth.json; see -format\n"
    "for the other files. Positions are 1-based.\n"
    "Per contig (one value, or a comma-separated list of one value per contig):\n"
    "  -n <int>          sampled chromosomes per sample (default 100)\n"
    "  -depth <real>     instead of -n: mean depth per position of each sample; the\n"
    "                    chromosomes follow from -L, -pairs, -readlen and -insert\n"
    "  -L <int>          positions (default 5000)\n"
    "  -rho <real>       recombination rate per position (default 0.01)\n"
    "  -theta <real>     mutation rate per position (default 0.01)\n"
    "  -pairs <int>      read pairs per chromosome (default 1)\n"
    "  -model <m>        crossover, or gc: gene-conversion tracts starting at rate\n"
    "                    rho/2 per position (default crossover)\n"
    "  with -genomes, each of these also takes one value per genome\n"
    "Recombination:\n"
    "  -tract <real>     mean gene-conversion tract length, >= 1 (default 500)\n"
    "Samples and output:\n"
    "  -contigs <int>    contigs, named contig1, contig2, ... (default: the\n"
    "                    longest list given, or 1)\n"
    "  -samples <int>    samples of the same population, named sample1, ... (default 1)\n"
    "  -genomes <int>    split the contigs into this many genomes of consecutive contigs,\n"
    "                    named genome1_contig1, ...; writes bins.tsv, bins/<genome>.fa and\n"
    "                    truth_genomes.tsv (default 0: none)\n"
    "  -sample-share <x> share in (0, 1] of its chromosomes that a sample reads, so its\n"
    "                    depth: one per sample, or one per genome and sample (genome1 in\n"
    "                    sample1, genome1 in sample2, ...) (default 1)\n"
    "  -format <fmt>     xml: <sample>.<contig>.xml per sample and contig (reads.xml\n"
    "                    for one of each); sam or bam: <sample>.sam or <sample>.bam\n"
    "                    with every contig (BAM sorted and indexed), and reference.fa;\n"
    "                    always truth.tsv, one line per sample and contig (default xml)\n"
    "Reads:\n"
    "  -readlen <int>    read length (default 100)\n"
    "  -insert <real>    mean fragment length (default 400)\n"
    "  -insert-sd <real> its standard deviation (default 30)\n"
    "  -qlow <int>       usual q-scores are uniform on [qlow, qhigh] (default 30)\n"
    "  -qhigh <int>      (default 40)\n"
    "  -qtail <real>     share of bases with a low q-score (default 0.05)\n"
    "  -qmin <int>       low q-scores are uniform on [qmin, qlow-1] (default 2)\n"
    "  -qdrop <real>     q-scores fall along each read, by this much at its last\n"
    "                    base (default 0: flat)\n"
    "  -max-depth <int>  most chromosomes covering a position, 0 for no cap (default 0)\n"
    "Run:\n"
    "  -seed <int>       random seed (default 1)\n"
    "  -o <dir>          output folder, created if needed (required)\n"
    "  -h, --help        this help\n"
    "  --version         the version\n";

// Samples count from 0 in the code and from 1 in names: s = 0 gives "sample1".
std::string SampleName(unsigned int s)
{
    return "sample" + std::to_string(s + 1);
}

// Scales the contig's m_N by the share that applies to sample `s`, both indices counting from 0.
// Without shares every sample reads all of its chromosomes. The length of m_SampleShare must have
// passed the checks in ParseSimCommandLine.
unsigned int SampleChromosomes(const SSimOptions& opts, size_t c, unsigned int s)
{
    const unsigned int n = opts.m_Contigs[c].m_Ancestry.m_N;
    if (opts.m_SampleShare.empty())
        return n;
    size_t index = s;
    // A list that is not one per sample holds a run of m_Samples values for each genome. With 4
    // contigs in 2 genomes and 3 samples, contig 2 and sample 1 give (2 / 2) * 3 + 1 = 4, the
    // fifth value. The parser accepts such a list only with genomes set, so the division is never
    // by zero.
    if (opts.m_SampleShare.size() != opts.m_Samples) {
        const size_t perGenome = opts.m_Contigs.size() / opts.m_Genomes;
        index = (c / perGenome) * opts.m_Samples + s;
    }
    const double share = opts.m_SampleShare[index];
    // Rounds to the nearest whole number but keeps at least 2, the smallest sample the ancestry
    // options allow: n = 10 gives 3 for a share of 0.25, and 2 for a share of 0.1.
    return std::max(2u, static_cast<unsigned int>(std::lround(n * share)));
}

namespace {

/// Largest number of sampled chromosomes of one contig over all samples.
constexpr unsigned int kMaxChromosomes = 100000;

/// A per-contig option: its values as given, spread over the contigs.
template <typename T>
struct SPerContig {
    // A default is stored as a list of one value; an empty list means the option was not given and
    // must not be passed to At.
    std::vector<T> m_Values;

    /// The value of `contig` of `contigs`: one for all, one per contig, or
    /// one per genome of `genomes` (consecutive contigs).
    T At(size_t contig, size_t contigs = 0, size_t genomes = 0) const
    {
        if (m_Values.size() == 1)
            return m_Values[0];
        // With 6 contigs in 2 genomes and two values, contig 4 takes value 4 / 3 = 1, the second.
        // When there are as many genomes as contigs, both readings pick the same value and the
        // plain index below does.
        if (genomes > 0 && m_Values.size() == genomes && genomes != contigs)
            return m_Values[contig / (contigs / genomes)];
        // Not range-checked: the caller must have made sure that the list has one value per
        // contig.
        return m_Values[contig];
    }
};

/// An option of comma-separated values, each read by `parse` (ParseList).
template <typename T, typename F>
tools::SOption s_ListOption(const char* name, std::vector<T>& values, F parse)
{
    // Keeps a reference to `values`, which must outlive the parser's use of the option. A repeated
    // option replaces the earlier list, and so does the first one with a default; if a value is
    // bad, the exception comes before the assignment.
    return tools::ValueOption(name, [&values, parse](const std::string& opt, const std::string& v) {
        values = tools::ParseList<T>(opt, v, parse);
    });
}

/// The output format named `text` (the value of -format).
ESimFormat s_Format(const std::string&, const std::string& text)
{
    // The match is exact, so "BAM" is refused.
    if (text == "xml")
        return eSimXml;
    if (text == "sam")
        return eSimSam;
    if (text == "bam")
        return eSimBam;
    throw std::invalid_argument("-format must be xml, sam or bam, not '" + text + "'");
}

/// The recombination model named `item` (one item of -model).
ERecombination s_Model(const std::string&, const std::string& item)
{
    // Called for each item, so "crossover,gc" gives two contigs different models.
    if (item == "crossover")
        return eRecCrossover;
    if (item == "gc")
        return eRecGeneConversion;
    throw std::invalid_argument("-model must be crossover or gc, not '" + item + "'");
}

/// The chromosomes per sample that give `contig` (its length and read pairs
/// set, the read options checked) a mean depth of `depth`.
unsigned s_ChromosomesForDepth(double depth, const SSimContig& contig, const SSimOptions& o)
{
    // Written as a negation so that NaN is refused together with zero and negative depths.
    if (!(depth > 0))
        throw std::invalid_argument("-depth must be a number > 0");
    if (contig.m_Pairs == 0)
        throw std::invalid_argument("-depth needs -pairs of at least 1");
    const uint64_t n =
        ChromosomesForDepth(depth, contig.m_Pairs, o.m_Reads, contig.m_Ancestry.m_Length);
    // The cap is shared by all samples: with 4 samples each may have at most 25000 chromosomes.
    // The division needs m_Samples >= 1, which the caller checks first, and testing the 64-bit
    // count here makes the narrowing at the end lossless.
    if (n > kMaxChromosomes / o.m_Samples) {
        char what[200];
        std::snprintf(what, sizeof what,
                      "-depth %g over %u positions needs %llu chromosomes per sample, more than "
                      "the %u allowed: give each several read pairs (-pairs)",
                      depth, contig.m_Ancestry.m_Length, static_cast<unsigned long long>(n),
                      kMaxChromosomes / o.m_Samples);
        throw std::invalid_argument(what);
    }
    return unsigned(n);
}

}  // namespace

SSimOptions ParseSimCommandLine(int argc, const char* const* argv)
{
    SSimOptions o;
    SAncestryOptions defaults;
    // The inner braces make a vector of one value, so a default serves every contig and passes the
    // list-length check like a single value typed by the user.
    SPerContig<unsigned> n{{defaults.m_N}}, pairs{{1}};
    SPerContig<uint32_t> length{{defaults.m_Length}};
    SPerContig<double> rho{{defaults.m_Rho}}, theta{{defaults.m_Theta}};
    SPerContig<double> depth;  // empty unless -depth is given
    // Needed because n always holds its default, so its list cannot show whether -n was typed; for
    // depth an empty list shows it.
    bool nGiven = false;
    // 0 means that the lists decide, so "-contigs 0" acts as if the option were absent.
    size_t contigs = 0;
    SPerContig<ERecombination> model{{defaults.m_Model}};
    double tract = defaults.m_TractLength;

    // The setters hold references to the locals above and to `o`, so the parser must not outlive
    // this function. With eMissingValue an unknown dashed word at the end of the line is reported
    // as lacking its value.
    const tools::COptionParser parser(
        {
            tools::ValueOption("-n",
                               [&](const std::string& opt, const std::string& v) {
                                   n.m_Values = tools::ParseList<unsigned>(
                                       opt, v, tools::ParseCount<unsigned>);
                                   nGiven = true;
                               }),
            s_ListOption("-depth", depth.m_Values, tools::ParseReal),
            s_ListOption("-L", length.m_Values, tools::ParseCount<uint32_t>),
            s_ListOption("-rho", rho.m_Values, tools::ParseReal),
            s_ListOption("-theta", theta.m_Values, tools::ParseReal),
            s_ListOption("-pairs", pairs.m_Values, tools::ParseCount<unsigned>),
            tools::FieldOption("-contigs", contigs, tools::ParseCount<unsigned>),
            tools::CountOption("-samples", o.m_Samples),
            tools::FieldOption("-format", o.m_Format, s_Format),
            s_ListOption("-model", model.m_Values, s_Model),
            tools::CountOption("-genomes", o.m_Genomes),
            s_ListOption("-sample-share", o.m_SampleShare, tools::ParseReal),
            tools::RealOption("-tract", tract),
            tools::RealOption("-qdrop", o.m_Reads.m_QDrop),
            tools::CountOption("-readlen", o.m_Reads.m_ReadLen),
            tools::RealOption("-insert", o.m_Reads.m_Insert),
            tools::RealOption("-insert-sd", o.m_Reads.m_InsertSd),
            tools::CountOption("-qlow", o.m_Reads.m_QLow),
            tools::CountOption("-qhigh", o.m_Reads.m_QHigh),
            tools::RealOption("-qtail", o.m_Reads.m_QTail),
            tools::CountOption("-qmin", o.m_Reads.m_QMin),
            tools::CountOption("-max-depth", o.m_Reads.m_MaxDepth),
            tools::CountOption("-seed", o.m_Seed),
            tools::TextOption("-o", o.m_OutDir),
        },
        tools::eMissingValue,
        // Every word of the command line is an option or its value.
        [](const std::string& word) {
            // Reached by words without a dash and by a lone "-", but only where an option could
            // stand; a value is consumed with its option.
            throw std::invalid_argument("unknown argument '" + word + "'");
        });
    // A help or version word counts only where an option may stand: a value
    // is never taken for one.
    const tools::EInfoRequest info = parser.Parse(argc, argv);
    // Returns before the checks below, so that help works without -o. Options read before the help
    // word are already stored, but m_Contigs is still empty.
    if (info != tools::eNoInfo) {
        (info == tools::eHelp ? o.m_Help : o.m_Version) = true;
        return o;
    }
    o.m_Command = "nuvex-sim";
    for (int i = 1; i < argc; ++i)
        o.m_Command += std::string(" ") + argv[i];
    if (o.m_OutDir.empty())
        throw std::invalid_argument("missing output folder (-o)");
    if (nGiven && !depth.m_Values.empty())
        throw std::invalid_argument("-n and -depth exclude each other");

    // Every list is one value or one per contig.
    const std::pair<const char*, size_t> lists[] = {
        {"-n", n.m_Values.size()},
        {"-L", length.m_Values.size()},
        {"-rho", rho.m_Values.size()},
        {"-theta", theta.m_Values.size()},
        {"-pairs", pairs.m_Values.size()},
        {"-depth", depth.m_Values.empty() ? size_t(1) : depth.m_Values.size()},
        {"-model", model.m_Values.size()},
    };
    // Without -contigs the longest list decides: "-L 1000,2000,3000" gives 3 contigs, and single
    // values give 1. An absent -depth counts as one value in the table, so the result is at least
    // 1. With -genomes 2 and two values as the longest list, each genome gets one contig.
    if (contigs == 0)
        for (const auto& l : lists)
            contigs = std::max(contigs, l.second);
    if (contigs > 100000)
        throw std::invalid_argument("-contigs must lie in 1..100000");
    const size_t genomes = o.m_Genomes;
    // Genomes must be of equal size, because a contig's genome is found by dividing its index: 6
    // contigs fit 2 or 3 genomes but not 4. More genomes than contigs fail here too. Testing
    // genomes > 0 first avoids a remainder by zero.
    if (genomes > 0 && contigs % genomes != 0)
        throw std::invalid_argument("-genomes " + std::to_string(genomes) +
                                    " does not divide the " + std::to_string(contigs) + " contigs");
    // Establishes what SPerContig::At needs. With 6 contigs in 2 genomes, lists of 1, 2 or 6
    // values pass and a list of 3 is refused.
    for (const auto& l : lists)
        if (l.second != 1 && l.second != contigs && !(genomes > 0 && l.second == genomes))
            throw std::invalid_argument(
                std::string(l.first) + " lists " + std::to_string(l.second) + " values for " +
                std::to_string(contigs) + " contigs" +
                (genomes > 0 ? " in " + std::to_string(genomes) + " genomes" : std::string()));
    // Must come before the loop over the contigs, which divides the chromosome limit by m_Samples.
    if (o.m_Samples < 1)
        throw std::invalid_argument("-samples must be at least 1");
    if (!o.m_SampleShare.empty()) {
        // Unlike the per-contig lists, a single share is not spread over several samples: 3
        // samples take 3 values, or 6 with 2 genomes.
        const size_t shares = o.m_SampleShare.size();
        if (shares != o.m_Samples && !(genomes > 0 && shares == genomes * o.m_Samples))
            throw std::invalid_argument(
                "-sample-share lists " + std::to_string(shares) + " values for " +
                std::to_string(o.m_Samples) + " samples" +
                (genomes > 0 ? " and " + std::to_string(genomes) + " genomes" : std::string()));
        // The negated test refuses NaN as well.
        for (double share : o.m_SampleShare)
            if (!(share > 0 && share <= 1))
                throw std::invalid_argument("-sample-share values must lie in (0, 1]");
    }

    for (size_t c = 0; c < contigs; ++c) {
        SSimContig contig;
        if (genomes > 0) {
            // With 6 contigs in 2 genomes, c = 4 becomes genome2_contig2: 4 / 3 + 1 = 2 and 4 % 3
            // + 1 = 2.
            const size_t per = contigs / genomes;
            contig.m_Genome = "genome" + std::to_string(c / per + 1);
            contig.m_Name = contig.m_Genome + "_contig" + std::to_string(c % per + 1);
        } else {
            contig.m_Name = "contig" + std::to_string(c + 1);
        }
        contig.m_Ancestry.m_N = n.At(c, contigs, genomes);
        contig.m_Ancestry.m_Length = length.At(c, contigs, genomes);
        contig.m_Ancestry.m_Rho = rho.At(c, contigs, genomes);
        contig.m_Ancestry.m_Theta = theta.At(c, contigs, genomes);
        contig.m_Pairs = pairs.At(c, contigs, genomes);
        contig.m_Ancestry.m_Model = model.At(c, contigs, genomes);
        // One tract length holds for all contigs, and it is stored and checked below even for
        // those that use crossover.
        contig.m_Ancestry.m_TractLength = tract;
        const SAncestryOptions& a = contig.m_Ancestry;
        // Skipped with -depth, where m_N is still the default and is replaced below. The limit
        // covers all samples together, before any share is applied: 3 samples allow n up to 33333.
        if (depth.m_Values.empty() && (a.m_N < 2 || a.m_N > kMaxChromosomes / o.m_Samples))
            throw std::invalid_argument(o.m_Samples == 1
                                            ? "-n must lie in 2..100000"
                                            : "-n times -samples must lie in 2..100000");
        if (a.m_Length < 2)
            throw std::invalid_argument("-L must be at least 2");
        // Comparisons with NaN are false, so the negated form refuses it too.
        if (!(a.m_Rho >= 0) || !(a.m_Theta >= 0 && a.m_Theta <= 1))
            throw std::invalid_argument("-rho must be >= 0 and -theta in [0, 1]");
        if (!(a.m_TractLength >= 1))
            throw std::invalid_argument("-tract must be a number >= 1");
        // Checked per contig because the length is part of the check, and before the depth is
        // converted, since s_ChromosomesForDepth expects read options that have passed.
        CheckReadOptions(o.m_Reads, a.m_Length);
        // Comes last because it needs the contig's length and read pairs, and overwrites the
        // default m_N.
        if (!depth.m_Values.empty())
            contig.m_Ancestry.m_N = s_ChromosomesForDepth(depth.At(c, contigs, genomes), contig, o);
        o.m_Contigs.push_back(contig);
    }
    return o;
}
