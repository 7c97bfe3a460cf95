// The run of nuvex-sim and its truth files: truth.tsv (one line per sample
// and contig) always, truth.json (the whole run in detail) for one contig and
// one sample; with genomes the bins (bins.tsv and one FASTA file per genome
// under bins/) and truth_genomes.tsv (one line per sample and genome).
#include "tools/sim/sim_run.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/read_xml_writer.hpp"
#include "tools/sim/sam_writer.hpp"

namespace {

/// What one sample of one contig holds, for the truth files.
struct STruth {
    std::string m_Sample;
    // Points into SSimOptions::m_Contigs and owns nothing, so the options must outlive the rows
    // and the contig list must not be resized while rows exist.
    const SSimContig* m_Contig = nullptr;
    unsigned m_Chromosomes = 0;     ///< the sample's chromosomes of the contig
    uint64_t m_Segregating = 0;     ///< sites polymorphic among the sample's chromosomes
    uint64_t m_Collisions = 0;      ///< mutations dropped in the contig's history
    uint64_t m_Recombinations = 0;  ///< recombination events in the contig's history
    uint64_t m_Reads = 0, m_Bases = 0, m_Errors = 0, m_DroppedPairs = 0;
    std::map<unsigned, uint64_t> m_DepthHist;  ///< depth -> positions
    double m_MeanDepth = 0;
    unsigned m_MinDepth = 0, m_MaxDepth = 0;
};

// Returns the text as a quoted JSON string: a quote or backslash gets a backslash before it, and
// control characters are dropped rather than escaped, so a tab in the command line vanishes from
// truth.json.
std::string s_Json(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        // Without the cast, bytes from 128 up would be negative where char is signed and would be
        // dropped as well; with it, UTF-8 text passes through unchanged.
        if (static_cast<unsigned char>(c) < 32)
            continue;
        out += c;
    }
    return out + "\"";
}

// Formats with at most ten significant digits and no trailing zeros: 0.5 stays 0.5, 1/3 becomes
// 0.3333333333 and 0.00001 becomes 1e-05, which JSON also accepts as a number.
std::string s_Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

void s_WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // Closing flushes the buffer, so the check comes after it: a full disk may only show at this
    // point. A failed open is caught by the same check, because the stream's fail state stays set.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write '" + path.string() + "'");
}

/// Sites of the contig that segregate among chromosomes [first, first + n).
uint64_t s_Segregating(const SAncestry& anc, unsigned first, unsigned n)
{
    // Carriers counted a word at a time, the range's end words masked.
    const unsigned end = first + n;
    uint64_t count = 0;
    for (const SMutation& m : anc.m_Mutations) {
        unsigned carriers = 0;
        // Bit i of the carrier words stands for chromosome i. For first = 60 and n = 10, end is
        // 70: word 0 keeps its bits 60 to 63 and word 1 its bits 0 to 5, ten bits in all.
        for (unsigned w = first / 64; w * 64 < end; ++w) {
            uint64_t bits = m.m_Carriers[w];
            if (w == first / 64)
                bits &= ~uint64_t(0) << (first % 64);
            // The test is strict because an end on a word boundary needs no mask: with end = 128,
            // end % 64 is 0 and the mask would clear the whole of word 1.
            if ((w + 1) * 64 > end)
                bits &= ~(~uint64_t(0) << (end % 64));
            carriers += unsigned(__builtin_popcountll(bits));
        }
        // A mutation carried by none or by all n chromosomes of the range does not vary within it,
        // even if it does vary among the other samples' chromosomes.
        count += carriers > 0 && carriers < n;
    }
    return count;
}

// Builds one truth row. The collisions and recombinations are those of the contig's whole history,
// so they repeat in the row of each sample; the segregating sites, reads and depths belong to this
// sample, whose chromosomes are [first, first + n).
STruth s_Summarise(const std::string& sample, const SSimContig& contig, const SAncestry& anc,
                   const SReadSet& set, unsigned first, unsigned n)
{
    STruth t;
    t.m_Sample = sample;
    t.m_Contig = &contig;
    t.m_Chromosomes = n;
    t.m_Segregating = s_Segregating(anc, first, n);
    t.m_Collisions = anc.m_Collisions;
    t.m_Recombinations = anc.m_Recombinations;
    t.m_Reads = set.m_Reads;
    t.m_Bases = set.m_Bases;
    t.m_Errors = set.m_Errors;
    t.m_DroppedPairs = set.m_DroppedPairs;
    uint64_t sum = 0;
    // Starts at the largest unsigned value so that the first depth replaces it.
    t.m_MinDepth = ~0u;
    for (unsigned d : set.m_Depth) {
        ++t.m_DepthHist[d];
        sum += d;
        t.m_MaxDepth = std::max(t.m_MaxDepth, d);
        t.m_MinDepth = std::min(t.m_MinDepth, d);
    }
    // Every entry of m_Depth counts, including positions of depth 0, so this is the mean over
    // positions and not over covered positions only.
    t.m_MeanDepth = double(sum) / double(set.m_Depth.size());
    return t;
}

const char* s_ModelName(const SAncestryOptions& a)
{
    return a.m_Model == eRecGeneConversion ? "gc" : "crossover";
}

/// The mean tract length, 0 for crossovers.
double s_Tract(const SAncestryOptions& a)
{
    return a.m_Model == eRecGeneConversion ? a.m_TractLength : 0;
}

// One header line, then the rows in the order given, which RunSim makes contig by contig with the
// samples inside. The header names and the values below must keep the same order and number.
std::string s_TruthTsv(const std::vector<STruth>& rows)
{
    std::ostringstream out;
    out << "sample\tcontig\tlength\tn_chr\trho\ttheta\tmodel\ttract_length\tsegregating\t"
           "recombinations\treads\tmean_depth\tmax_depth\tdropped_pairs\n";
    for (const STruth& t : rows) {
        const SAncestryOptions& a = t.m_Contig->m_Ancestry;
        out << t.m_Sample << '\t' << t.m_Contig->m_Name << '\t' << a.m_Length << '\t'
            << t.m_Chromosomes << '\t' << s_Num(a.m_Rho) << '\t' << s_Num(a.m_Theta) << '\t'
            << s_ModelName(a) << '\t' << s_Num(s_Tract(a)) << '\t' << t.m_Segregating << '\t'
            << t.m_Recombinations << '\t' << t.m_Reads << '\t' << s_Num(t.m_MeanDepth) << '\t'
            << t.m_MaxDepth << '\t' << t.m_DroppedPairs << '\n';
    }
    return out.str();
}

// Builds the detailed truth of a run with a single row. The per-site rates are also given as
// totals over the contig (rate times length), and the error rate is set to 0 when there are no
// bases, since 0/0 would print as nan, which JSON does not allow.
std::string s_TruthJson(const SSimOptions& o, const STruth& t)
{
    const SAncestryOptions& a = t.m_Contig->m_Ancestry;
    const SReadOptions& r = o.m_Reads;
    // The sum 1 + 1/2 + ... + 1/(n-1) of Watterson's formula, which times theta gives the expected
    // number of segregating sites. For 4 chromosomes it is 1.8333, so theta 0.01 over 1000
    // positions gives an expected 18.33.
    double harmonic = 0;
    for (unsigned i = 1; i < a.m_N; ++i)
        harmonic += 1.0 / i;
    const double L = a.m_Length;
    std::ostringstream j;
    j << "{\n"
      << " \"rho_per_site\": " << s_Num(a.m_Rho) << ",\n"
      << " \"theta_per_site\": " << s_Num(a.m_Theta) << ",\n"
      << " \"rho_total\": " << s_Num(a.m_Rho * L) << ",\n"
      << " \"theta_total\": " << s_Num(a.m_Theta * L) << ",\n"
      << " \"length\": " << a.m_Length << ",\n"
      << " \"n_chr\": " << a.m_N << ",\n"
      << " \"seed\": " << o.m_Seed << ",\n"
      << " \"recombination_model\": \"" << s_ModelName(a) << "\",\n"
      << " \"tract_length\": " << s_Num(s_Tract(a)) << ",\n"
      << " \"recombinations\": " << t.m_Recombinations << ",\n"
      << " \"reads\": {\n"
      << "  \"read_len\": " << r.m_ReadLen << ",\n"
      << "  \"insert\": " << s_Num(r.m_Insert) << ",\n"
      << "  \"insert_sd\": " << s_Num(r.m_InsertSd) << ",\n"
      << "  \"pairs_per_chr\": " << t.m_Contig->m_Pairs << ",\n"
      << "  \"q_low\": " << r.m_QLow << ",\n"
      << "  \"q_high\": " << r.m_QHigh << ",\n"
      << "  \"q_tail\": " << s_Num(r.m_QTail) << ",\n"
      << "  \"q_min\": " << r.m_QMin << ",\n"
      << "  \"q_drop\": " << s_Num(r.m_QDrop) << ",\n"
      << "  \"max_depth\": " << r.m_MaxDepth << ",\n"
      << "  \"dropped_pairs\": " << t.m_DroppedPairs << ",\n"
      << "  \"n_reads\": " << t.m_Reads << ",\n"
      << "  \"n_bases\": " << t.m_Bases << ",\n"
      << "  \"n_errors\": " << t.m_Errors << ",\n"
      << "  \"error_rate\": " << s_Num(t.m_Bases ? double(t.m_Errors) / double(t.m_Bases) : 0)
      << "\n"
      << " },\n"
      << " \"sites\": {\n"
      << "  \"segregating\": " << t.m_Segregating << ",\n"
      << "  \"collisions_dropped\": " << t.m_Collisions << ",\n"
      << "  \"expected_segregating\": " << s_Num(a.m_Theta * L * harmonic) << "\n"
      << " },\n"
      << " \"depth\": {\n"
      << "  \"mean\": " << s_Num(t.m_MeanDepth) << ",\n"
      << "  \"max\": " << t.m_MaxDepth << ",\n"
      << "  \"min\": " << t.m_MinDepth << ",\n"
      << "  \"histogram\": {";
    bool first = true;
    // Depths come out in ascending order, as the map is sorted, and depths that no position has
    // are left out. The keys are quoted because JSON object keys must be strings.
    for (const auto& h : t.m_DepthHist) {
        j << (first ? "\n" : ",\n") << "   \"" << h.first << "\": " << h.second;
        first = false;
    }
    j << "\n  }\n"
      << " },\n"
      << " \"command\": " << s_Json(o.m_Command) << "\n"
      << "}\n";
    return j.str();
}

/// truth_genomes.tsv: per genome and sample (genomes in order, samples within), its
/// contigs, length, rates and model (those of its first contig: -rho,
/// -theta and -model given per genome are the same for all its contigs)
/// and the mean depth over its positions.
std::string s_GenomeTruthTsv(const std::vector<STruth>& truth)
{
    struct SGenome {
        const SSimContig* m_First = nullptr;
        unsigned m_Contigs = 0;
        uint64_t m_Length = 0;
        double m_DepthSum = 0;
    };
    // Keeps the keys in order of first appearance; walking the map instead would sort by name and
    // put genome10 before genome2.
    std::vector<std::pair<std::string, std::string>> order;  // (sample, genome)
    std::map<std::pair<std::string, std::string>, SGenome> genomes;
    for (const STruth& t : truth) {
        const auto key = std::make_pair(t.m_Sample, t.m_Contig->m_Genome);
        SGenome& g = genomes[key];
        // A null m_First marks an entry that the lookup above has just created, so each key enters
        // the order once.
        if (g.m_First == nullptr) {
            g.m_First = t.m_Contig;
            order.push_back(key);
        }
        const uint32_t len = t.m_Contig->m_Ancestry.m_Length;
        ++g.m_Contigs;
        g.m_Length += len;
        // Weighted by length, so that dividing by the total length gives the mean over positions:
        // contigs of 1000 positions at depth 10 and 3000 at depth 20 give 70000 / 4000 = 17.5, not
        // 15.
        g.m_DepthSum += t.m_MeanDepth * len;
    }
    std::ostringstream out;
    out << "sample\tgenome\tcontigs\tlength\trho\ttheta\tmodel\ttract_length\tmean_depth\n";
    for (const auto& key : order) {
        const SGenome& g = genomes[key];
        const SAncestryOptions& a = g.m_First->m_Ancestry;
        out << key.first << '\t' << key.second << '\t' << g.m_Contigs << '\t' << g.m_Length << '\t'
            << s_Num(a.m_Rho) << '\t' << s_Num(a.m_Theta) << '\t' << s_ModelName(a) << '\t'
            << s_Num(s_Tract(a)) << '\t' << s_Num(g.m_DepthSum / double(g.m_Length)) << '\n';
    }
    return out.str();
}

/// Appends one FASTA record, 60 bases a line.
void s_AppendFasta(std::ostream& out, const std::string& name, const std::string& seq)
{
    out << '>' << name << '\n';
    // The last line may be shorter, as substr stops at the end: 130 bases give lines of 60, 60 and
    // 10. An empty sequence leaves only the header line.
    for (size_t i = 0; i < seq.size(); i += 60)
        out << seq.substr(i, 60) << '\n';
}

}  // namespace

void RunSim(const SSimOptions& o, std::ostream& log)
{
    const std::filesystem::path dir(o.m_OutDir);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot create folder '" + o.m_OutDir + "': " + ec.message());
    // Written for every format and before any simulation, so a folder that cannot be written to
    // ends the run early.
    s_WriteText(dir / kReadXmlDtdName, ReadsDtdText());

    // One writer per sample, indexed by sample. All are open at once because the main loop goes
    // contig by contig and each contig adds to every sample's file.
    std::vector<std::unique_ptr<CSamWriter>> sams;
    std::ofstream fasta;
    if (o.m_Format != eSimXml) {
        std::vector<std::pair<std::string, uint32_t>> contigs;
        for (const SSimContig& c : o.m_Contigs)
            contigs.emplace_back(c.m_Name, c.m_Ancestry.m_Length);
        const bool bam = o.m_Format == eSimBam;
        for (unsigned s = 0; s < o.m_Samples; ++s)
            sams.push_back(std::make_unique<CSamWriter>(
                (dir / (SampleName(s) + (bam ? ".bam" : ".sam"))).string(), bam, contigs,
                SampleName(s), o.m_Command));
        fasta.open(dir / "reference.fa");
    }

    // With genomes: the bins as a table and as one FASTA file per genome.
    std::ofstream binsTsv;
    // Each genome's stream stays open until the end, because its contigs arrive one at a time and
    // opening the file anew would truncate the earlier records.
    std::map<std::string, std::unique_ptr<std::ofstream>> binsFasta;
    if (o.m_Genomes > 0) {
        std::filesystem::create_directories(dir / "bins", ec);
        if (ec)
            throw std::runtime_error("cannot create folder '" + (dir / "bins").string() +
                                     "': " + ec.message());
        binsTsv.open(dir / "bins.tsv");
    }

    std::vector<STruth> truth;
    uint64_t reads = 0;
    for (size_t c = 0; c < o.m_Contigs.size(); ++c) {
        const SSimContig& contig = o.m_Contigs[c];
        SAncestryOptions all = contig.m_Ancestry;
        // One history covers the chromosomes of all samples: 3 samples of 20 make 60. Only the
        // copy is changed; contig.m_Ancestry.m_N stays the number per sample, which the offsets
        // below rely on.
        all.m_N *= o.m_Samples;
        // This one generator goes through the history, the sequences and then each sample's reads,
        // so changing the order of these calls changes the data a seed gives.
        CSimRandom rng(o.m_Seed, c);
        const SAncestry anc = SimulateAncestry(all, rng);
        const SSequences seqs = DrawSequences(anc, rng);
        if (fasta.is_open())
            s_AppendFasta(fasta, contig.m_Name, seqs.m_Ancestral);
        if (o.m_Genomes > 0) {
            binsTsv << contig.m_Name << '\t' << contig.m_Genome << '\n';
            auto& file = binsFasta[contig.m_Genome];
            if (!file)
                file = std::make_unique<std::ofstream>(dir / "bins" / (contig.m_Genome + ".fa"));
            s_AppendFasta(*file, contig.m_Name + " genome=" + contig.m_Genome, seqs.m_Ancestral);
        }
        SReadOptions ro = o.m_Reads;
        ro.m_PairsPerChr = contig.m_Pairs;
        for (unsigned s = 0; s < o.m_Samples; ++s) {
            // The sample's share of its chromosomes (-sample-share) sets its depth.
            const unsigned first = s * contig.m_Ancestry.m_N;
            const unsigned n = SampleChromosomes(o, c, s);
            const SReadSet set = SimulateReads(anc, seqs, ro, rng, first, n);
            if (o.m_Format == eSimXml)
                WriteReadsXml(set,
                              (dir / (o.IsSingle() ? std::string("reads.xml")
                                                   : SampleName(s) + "." + contig.m_Name + ".xml"))
                                  .string());
            else
                sams[s]->WriteContig(int(c), set);
            // The row keeps the address of contig, so contig has to stay a reference into
            // o.m_Contigs and not become a copy local to the loop.
            truth.push_back(s_Summarise(SampleName(s), contig, anc, set, first, n));
            reads += set.m_Reads;
        }
    }
    // Closed only after the last contig and before the truth tables, so an exception from Close
    // ends the run without writing them.
    for (auto& w : sams)
        w->Close();
    if (fasta.is_open()) {
        fasta.close();
        if (!fasta)
            throw std::runtime_error("cannot write '" + (dir / "reference.fa").string() + "'");
    }

    for (auto& file : binsFasta) {
        file.second->close();
        if (!*file.second)
            throw std::runtime_error("cannot write '" +
                                     (dir / "bins" / (file.first + ".fa")).string() + "'");
    }
    if (binsTsv.is_open()) {
        binsTsv.close();
        if (!binsTsv)
            throw std::runtime_error("cannot write '" + (dir / "bins.tsv").string() + "'");
        // Has to wait for the end of the loop, since a genome's length and mean depth need the
        // rows of all its contigs.
        s_WriteText(dir / "truth_genomes.tsv", s_GenomeTruthTsv(truth));
    }
    s_WriteText(dir / "truth.tsv", s_TruthTsv(truth));
    if (o.IsSingle()) {
        // With one contig and one sample the loop has added exactly one row, so truth[0] is the
        // whole run.
        s_WriteText(dir / "truth.json", s_TruthJson(o, truth[0]));
        char line[160];
        // The casts match %llu whatever type uint64_t is on the platform. Two 20-digit counts and
        // the largest possible depth still fit in the 160 characters.
        std::snprintf(line, sizeof line,
                      "nuvex-sim: %llu segregating sites, %llu reads, mean depth %.2f\n",
                      static_cast<unsigned long long>(truth[0].m_Segregating),
                      static_cast<unsigned long long>(reads), truth[0].m_MeanDepth);
        log << line;
    } else {
        log << "nuvex-sim: contigs " << o.m_Contigs.size() << ", samples " << o.m_Samples
            << ", reads " << reads << "\n";
    }
}
