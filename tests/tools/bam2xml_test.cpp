// Tests of nuvex-bam2xml: CIGAR handling, filters, template grouping, region
// queries through an index, error messages, bounded memory while streaming,
// the contig listing and the command line. The output is checked by loading it with the
// program's own reader and walking its columns.
#include <htslib/sam.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/assembly_xml.hpp"
#include "data/assm_ci.hpp"
#include "test_util.hpp"
#include "tools/bam2xml/bam_to_xml.hpp"
#include "tools/bam2xml/contig_list.hpp"

namespace {

// Checks the BAM converter at two levels: in-process through ConvertBam and ListContigs, and as a
// real program through the shell. Input comes from SAM fixtures or from small SAM texts written
// into a temporary folder; s_IndexedBam turns a SAM file into an indexed BAM where a region is
// queried. The XML is either compared as text or loaded back with LoadAssembly, after which
// s_Groups shows which reads ended up in one chromosome. The expected lists follow the loaded
// order, so a change in the order of output or of sorting shows up as a failure too.
std::string s_Fixture(const std::string& name)
{
    return testutil::SourcePath("tests/data/bam2xml/" + name);
}

// Converts into a string. The counters are handed out only if the caller passes a place for them,
// which is then overwritten as a whole.
std::string s_Convert(const SBam2XmlOptions& opts, SBam2XmlStats* stats = nullptr)
{
    std::ostringstream out;
    SBam2XmlStats s = ConvertBam(opts, out);
    if (stats != nullptr)
        *stats = s;
    return out.str();
}

// Options for one file with the rest left at the defaults. Pass an empty contig when a region is
// to be set, since the converter refuses the two together.
SBam2XmlOptions s_Opts(const std::string& path, const std::string& contig = "c1")
{
    SBam2XmlOptions opts;
    opts.m_Path = path;
    opts.m_Contig = contig;
    return opts;
}

/// Loads a document with the program's reader, which validates it against
/// the DTD in the working directory.
void s_Load(const std::string& xml, CAssm& assm)
{
    testutil::CTempDir dir;
    dir.CopyDtd();
    // Declared after dir and therefore destroyed before it: the process has left the folder by the
    // time the folder is removed.
    testutil::CWorkingDir cwd(dir.Path());
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with an
    // assembly that was not loaded.
    ASSERT_TRUE(cwd.Entered());
    std::istringstream in(xml);
    try {
        LoadAssembly(assm, in);
    } catch (const std::exception& e) {
        // Turns the exception into a test failure that shows the document, so the caller's own
        // checks still run.
        ADD_FAILURE() << "output does not load: " << e.what() << "\n" << xml;
    }
}

std::string s_Letters(const CRead& read)
{
    std::string text;
    for (ENuc nuc : read.m_Bases)
        text += Enum2Ch(nuc);
    return text;
}

/// The chromosomes in their loaded order, each as "acc acc ...".
std::vector<std::string> s_Groups(const CAssm& assm)
{
    std::vector<std::string> groups;
    for (const auto& chr : assm.m_Chrs) {
        std::string text;
        for (const CRead& read : chr->m_Reads)
            text += (text.empty() ? "" : " ") + read.m_Acc;
        groups.push_back(text);
    }
    return groups;
}

/// Copies a SAM file into a BAM file with an index, in `dir`.
std::string s_IndexedBam(const std::string& sam, const testutil::CTempDir& dir)
{
    const std::string bam = dir.Path() + "/reads.bam";
    samFile* in = sam_open(sam.c_str(), "r");
    // An input that did not open leaves hdr null as well, so the one check below covers a missing
    // file and an unreadable header.
    sam_hdr_t* hdr = in != nullptr ? sam_hdr_read(in) : nullptr;
    samFile* out = sam_open(bam.c_str(), "wb");
    if (hdr == nullptr || out == nullptr || sam_hdr_write(out, hdr) != 0)
        throw std::runtime_error("cannot copy " + sam);
    bam1_t* rec = bam_init1();
    while (sam_read1(in, hdr, rec) >= 0)
        if (sam_write1(out, hdr, rec) < 0)
            throw std::runtime_error("cannot write " + bam);
    bam_destroy1(rec);
    sam_hdr_destroy(hdr);
    sam_close(in);
    // The order matters: closing writes out the last buffered blocks, and the index is built from
    // the finished file. With 0 as the last argument htslib writes a .bai index next to the BAM
    // file.
    if (sam_close(out) != 0 || sam_index_build(bam.c_str(), 0) != 0)
        throw std::runtime_error("cannot index " + bam);
    return bam;
}

// Header of a sorted file with a single contig. With one contig the converter needs neither a
// contig name nor a region, which the error cases rely on.
const std::string kHeader = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000\n";

}  // namespace

TEST(Bam2Xml, CigarOperationsGiveTheExpectedText)
{
    // Pins the output character by character; the next test checks what the same text means once
    // loaded.
    const std::string xml = s_Convert(s_Opts(s_Fixture("reads#cigar.sam")));
    EXPECT_EQ(testutil::ReadFile(s_Fixture("reads#cigar.xml")), xml);
}

TEST(Bam2Xml, CigarOperationsLoadAsReadsAndColumns)
{
    CAssm assm;
    s_Load(s_Convert(s_Opts(s_Fixture("reads#cigar.sam"))), assm);

    struct SCase {
        const char* acc;
        uint32_t start;
        const char* bases;
        std::vector<uint16_t> quals;
    };
    // Expected reads in loaded order. Gap positions carry q-score 0, as in the deletion, and
    // inserted or clipped bases are gone: the insertion still covers just the four positions 50 to
    // 53.
    const SCase reads[] = {
        {"match", 10, "ACGT", {20, 30, 40, 40}},
        {"equal_diff", 20, "ACGT", {40, 40, 40, 40}},
        {"deletion", 30, "AC--GT", {10, 20, 0, 0, 30, 40}},
        // A skipped region is no bases: the read goes on after it as a second read.
        {"skip", 40, "A", {40}},
        {"skip", 44, "C", {40}},
        {"insertion", 50, "ACGT", {10, 20, 30, 40}},
        {"soft_clip", 60, "ACG", {20, 30, 40}},
        {"hard_clip", 70, "ACG", {20, 30, 40}},
        {"padding", 80, "ACGT", {20, 30, 30, 40}},
        {"ambiguous", 100, "ANNT", {40, 40, 40, 40}},
    };
    // One less than the number of reads, because the two "skip" reads belong to one chromosome: 10
    // reads, 9 chromosomes.
    ASSERT_EQ(std::size(reads) - 1, assm.m_Chrs.size());  // no_aligned_base is left out
    // Flattens the chromosomes into one list to line up with the table. The pointers lead into
    // assm, which must not change while they are in use.
    std::vector<const CRead*> all;
    for (const auto& chr : assm.m_Chrs)
        for (const CRead& read : chr->m_Reads)
            all.push_back(&read);
    ASSERT_EQ(std::size(reads), all.size());
    for (size_t i = 0; i < std::size(reads); ++i) {
        const SCase& c = reads[i];
        const CRead& read = *all[i];
        EXPECT_EQ(c.acc, read.m_Acc);
        EXPECT_EQ(c.start, read.m_Start) << c.acc;
        EXPECT_EQ(c.bases, s_Letters(read)) << c.acc;
        EXPECT_EQ(c.quals, read.m_Quals) << c.acc;
    }

    // Calls per position: letter and q-score, "" where a gap, an N or no
    // read is found.
    struct SColumn {
        uint32_t pos;
        const char* call;
    };
    // Positions have to ascend, because the loop below moves the iterator forward and not back.
    // The deletion read at 30 shows the counting: A at 30, C at 31, gaps at 32 and 33, G with
    // q-score 30 at 34.
    const SColumn columns[] = {
        {10, "A20"}, {13, "T40"}, {14, ""},    {32, ""},    {34, "G30"}, {41, ""},  {44, "C40"},
        {52, "G30"}, {60, "A20"}, {62, "G40"}, {82, "G30"}, {90, ""},    {101, ""}, {103, "T40"},
    };
    CAssm_CI ci(assm, -1, -1);
    for (const SColumn& c : columns) {
        // No step is taken if the iterator already stands at the position, as for the first entry,
        // where the first read starts.
        if (ci.GetPos() < c.pos)
            ci.AdvancePast(c.pos);
        std::string call;
        for (const SBaseCall& bc : ci.GetColumn().m_Calls)
            call += Enum2Ch(bc.m_Nuc) + std::to_string(bc.m_Qual);
        EXPECT_EQ(c.call, call) << "at position " << c.pos;
    }
}

TEST(Bam2Xml, FiltersSkipTheirRecords)
{
    struct SCase {
        const char* what;
        std::function<void(SBam2XmlOptions&)> set;
        std::vector<std::string> accs;
    };
    // Together the cases fix the defaults: a mapping quality of 20 passes and 19 does not, so the
    // minimum is inclusive, and 255 passes like any high value.
    const SCase cases[] = {
        {"defaults", [](SBam2XmlOptions&) {}, {"kept", "mapq20", "mapq255"}},
        {"no flag excluded",
         [](SBam2XmlOptions& o) { o.m_ExcludeFlags = 0; },
         {"kept", "secondary", "qcfail", "duplicate", "supplementary", "mapq20", "mapq255"}},
        {"duplicates kept",
         [](SBam2XmlOptions& o) {
             // The mask replaces the default one as a whole, so the other flags have to be named
             // again; leaving out the duplicate flag is what lets that record through.
             o.m_ExcludeFlags = BAM_FSECONDARY | BAM_FQCFAIL | BAM_FSUPPLEMENTARY;
         },
         {"kept", "duplicate", "mapq20", "mapq255"}},
        {"min mapq 0",
         [](SBam2XmlOptions& o) { o.m_MinMapQ = 0; },
         {"kept", "mapq19", "mapq20", "mapq255"}},
        {"min mapq 21", [](SBam2XmlOptions& o) { o.m_MinMapQ = 21; }, {"kept", "mapq255"}},
    };
    for (const SCase& c : cases) {
        // Fresh options for each case, so that one case's setting does not leak into the next.
        SBam2XmlOptions opts = s_Opts(s_Fixture("reads#filters.sam"));
        c.set(opts);
        CAssm assm;
        s_Load(s_Convert(opts), assm);
        EXPECT_EQ(c.accs, s_Groups(assm)) << c.what;
    }
}

TEST(Bam2Xml, TemplatesBecomeChromosomes)
{
    struct SCase {
        int64_t maxInsert;
        std::vector<std::string> groups;
    };
    // Holds the five characters with a special meaning in XML. The name has to come back unchanged
    // after escaping on output and parsing on input.
    const std::string escaped = "a&b<c>\"d'e";
    // With the small limit the mates of "pair" and "far" become chromosomes of their own. "pair/2"
    // then also moves down the list, since it is now placed by its own start instead of that of
    // its mate.
    const SCase cases[] = {
        {100000,
         {"pair/1 pair/2", "single", "other_contig/1", "mate_unmapped/1", "mate_filtered/1",
          "same_pos/2 same_pos/1", escaped + "/1 " + escaped + "/2", "far/1 far/2"}},
        {100,
         {"pair/1", "single", "other_contig/1", "mate_unmapped/1", "mate_filtered/1", "pair/2",
          "same_pos/2 same_pos/1", escaped + "/1 " + escaped + "/2", "far/1", "far/2"}},
    };
    for (const SCase& c : cases) {
        SBam2XmlOptions opts = s_Opts(s_Fixture("reads#pairs.sam"));
        opts.m_MaxInsert = c.maxInsert;
        CAssm assm;
        s_Load(s_Convert(opts), assm);
        EXPECT_EQ(c.groups, s_Groups(assm)) << "max insert " << c.maxInsert;
    }

    // Both mates' calls carry the one chromosome.
    CAssm assm;
    s_Load(s_Convert(s_Opts(s_Fixture("reads#pairs.sam"))), assm);
    // The range starts inside pair/1 and ends inside pair/2. If the mates had been split, the
    // calls at 105 and 305 would carry different chromosome pointers.
    CAssm_CI ci(assm, 105, 305);
    const CChr* first = ci.GetColumn().m_Calls.at(0).m_Chr;
    ci.AdvancePast(305);
    ASSERT_EQ(1u, ci.GetColumn().m_Calls.size());
    EXPECT_EQ(first, ci.GetColumn().m_Calls[0].m_Chr);
}

TEST(Bam2Xml, RegionsUseTheIndex)
{
    testutil::CTempDir dir;
    const std::string bam = s_IndexedBam(s_Fixture("reads#pairs.sam"), dir);
    // Read from the plain SAM file, which has no index, as the reference for the two indexed runs
    // below.
    const std::string whole = s_Convert(s_Opts(s_Fixture("reads#pairs.sam")));

    // The whole contig reads the same through the index as from the file.
    SBam2XmlOptions opts = s_Opts(bam, "");
    opts.m_Region = "c1";
    EXPECT_EQ(whole, s_Convert(opts));
    EXPECT_EQ(whole, s_Convert(s_Opts(bam)));

    // Reads overlapping the region come whole; mates outside it are not
    // fetched.
    opts.m_Region = "c1:245-305";
    CAssm assm;
    s_Load(s_Convert(opts), assm);
    // pair/1 lies outside the region, so pair/2 stands as a chromosome of its own here, although
    // the same file read whole joins the two.
    EXPECT_EQ((std::vector<std::string>{"mate_filtered/1", "pair/2"}), s_Groups(assm));
    EXPECT_EQ(250u, assm.m_Chrs[0]->m_Reads[0].m_Start);

    opts.m_Region = "c2:1-100";
    // Starts again from an empty assembly, so that the comparison sees the reads of the second
    // region alone.
    assm = CAssm();
    s_Load(s_Convert(opts), assm);
    // The mate that the whole-contig run on c1 left out: a template is not joined across contigs.
    EXPECT_EQ((std::vector<std::string>{"other_contig/2"}), s_Groups(assm));
}

TEST(Bam2Xml, BadInputGivesClearErrors)
{
    testutil::CTempDir dir;
    const std::string pairs = s_Fixture("reads#pairs.sam");
    const std::string bam = s_IndexedBam(pairs, dir);
    // The header claims coordinate order but r2 at 40 follows r1 at 50, so the error has to come
    // from checking the records themselves.
    const std::string unsorted =
        dir.Write("unsorted.sam", kHeader +
                                      "r1\t0\tc1\t50\t60\t2M\t*\t0\t0\tAC\tII\n"
                                      "r2\t0\tc1\t40\t60\t2M\t*\t0\t0\tAC\tII\n");
    const std::string noQual =
        dir.Write("noqual.sam", kHeader + "r1\t0\tc1\t50\t60\t2M\t*\t0\t0\tAC\t*\n");
    const std::string back =
        dir.Write("back.sam", kHeader + "r1\t0\tc1\t50\t60\t2M1B2M\t*\t0\t0\tACGT\tIIII\n");
    // The mapping quality is left out, which shifts the later fields and leaves ten columns
    // instead of the eleven that a SAM record must have.
    const std::string malformed =
        dir.Write("malformed.sam", kHeader + "r1\t0\tc1\t50\t2M\t*\t0\t0\tAC\tII\n");
    const std::string noContig = dir.Write("nocontig.sam", "@HD\tVN:1.6\n");
    const std::string text = dir.Write("text.txt", "no alignments here\n");
    // Sets region and contig independently, so that a case can also give both or neither.
    auto with = [](std::string path, std::string region, std::string contig) {
        SBam2XmlOptions o;
        o.m_Path = std::move(path);
        o.m_Region = std::move(region);
        o.m_Contig = std::move(contig);
        return o;
    };
    struct SCase {
        SBam2XmlOptions opts;
        std::string message;
    };
    // Messages are compared in full, file name included. The cases without region and contig get
    // past the choice of contig if the header names one contig; with two contigs or none, that
    // choice is itself the error.
    const SCase cases[] = {
        {with(dir.Path() + "/none.bam", "", ""),
         "cannot open '" + dir.Path() + "/none.bam': No such file or directory"},
        {with(text, "", ""), "'" + text + "' is not a SAM, BAM or CRAM file"},
        {with(pairs, "c1:1-100", ""),
         "no index found for '" + pairs + "' (a region needs a .bai, .csi or .crai index)"},
        {with(bam, "c9:1-100", ""), "unknown contig 'c9' in region 'c9:1-100' of '" + bam + "'"},
        {with(bam, "c1:x-100", ""), "malformed region 'c1:x-100'"},
        {with(bam, "c1:500-100", ""), "malformed region 'c1:500-100'"},
        {with(bam, "c1:5-10-20", ""), "malformed region 'c1:5-10-20'"},
        {with(pairs, "", "c9"), "unknown contig 'c9' in '" + pairs + "'"},
        {with(pairs, "", ""),
         "'" + pairs + "' has 2 contigs; name one with -c CONTIG or give a region"},
        {with(pairs, "c1", "c1"), "give either a region or a contig (-c), not both"},
        {with(noContig, "", ""), "'" + noContig + "' names no contig in its header"},
        {with(unsorted, "", ""),
         "'" + unsorted + "' is not sorted by position: read 'r2' at c1:40 comes after c1:50"},
        {with(noQual, "", ""), "read 'r1' has no base qualities (give -Q to use a fixed q-score)"},
        {with(back, "", ""), "read 'r1' has an unsupported CIGAR operation 'B'"},
        {with(malformed, "", ""),
         "error reading '" + malformed + "': malformed or truncated record"},
    };
    for (const SCase& c : cases) {
        // EXPECT_THROW_MSG takes no streamed text, so the trace is what names the failing case.
        SCOPED_TRACE("file " + c.opts.m_Path + " region '" + c.opts.m_Region + "' contig '" +
                     c.opts.m_Contig + "'");
        EXPECT_THROW_MSG(s_Convert(c.opts), std::runtime_error, c.message);
    }

    // A fixed q-score stands in for missing qualities when asked for.
    SBam2XmlOptions opts = with(noQual, "", "");
    // The read has two bases, so the fixed score has to appear twice.
    opts.m_DefaultQual = 25;
    EXPECT_NE(std::string::npos, s_Convert(opts).find("<Quals>25 25</Quals>"));
}

TEST(Bam2Xml, MemoryIsBoundedByTheOpenTemplates)
{
    // 20000 pairs, one starting every 10 positions, mates 300 apart: about
    // 30 templates overlap at any point, whatever the file size.
    const int kPairs = 20000;
    std::ostringstream sam;
    sam << "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:1000000\n";
    const std::string read = "\t10M\t=\t";
    std::vector<std::string> records;
    for (int i = 0; i < kPairs; ++i) {
        // Pair i starts at 1 + 10 * i and its mate 300 further on, so pair 0 covers 1 and 301
        // while pairs 1 to 29 start in between.
        const int pos = 1 + 10 * i;
        // The position is put in front as a sort key and cut off again when the line is written.
        // Flag 67 marks a properly paired first read, 131 below its second read.
        records.push_back(std::to_string(pos) + "\tp" + std::to_string(i) + "\t67\tc1\t" +
                          std::to_string(pos) + "\t60" + read + std::to_string(pos + 300));
        records.push_back(std::to_string(pos + 300) + "\tp" + std::to_string(i) + "\t131\tc1\t" +
                          std::to_string(pos + 300) + "\t60" + read + std::to_string(pos));
    }
    std::sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
        // stoi stops at the tab after the key, so whole lines can be compared by their leading
        // number. Equal positions may come in either order, which keeps the file sorted.
        return std::stoi(a) < std::stoi(b);
    });
    for (const std::string& r : records)
        sam << r.substr(r.find('\t') + 1) << "\t0\tACGTACGTAC\tIIIIIIIIII\n";
    testutil::CTempDir dir;
    SBam2XmlStats stats;
    const std::string xml = s_Convert(s_Opts(dir.Write("many.sam", sam.str())), &stats);
    EXPECT_EQ(uint64_t(kPairs), stats.m_Chrs);
    EXPECT_EQ(uint64_t(2 * kPairs), stats.m_Reads);
    // About 30 open templates plus some slack. A converter that held back finished chromosomes
    // would reach thousands here.
    EXPECT_LE(stats.m_MaxHeld, 40u);

    // Chromosomes leave in order of their first position.
    size_t at = 0;
    uint32_t last = 0;
    while ((at = xml.find("<Chr>\n  <Read start=\"", at)) != std::string::npos) {
        // Skips the 21 characters of the searched text, so that at points to the first digit of
        // the start.
        at += 21;
        // Twelve characters are enough for the ten digits of a 32-bit position; stoul stops at the
        // closing quote.
        const uint32_t start = static_cast<uint32_t>(std::stoul(xml.substr(at, 12)));
        ASSERT_LE(last, start);
        last = start;
    }
}

TEST(Bam2Xml, PositionsBeyond32BitsAndHugeGaps)
{
    testutil::CTempDir dir;
    // The contig is longer than 32 bits can count, so the positions below are valid in the SAM
    // file and fail only at the limit of the XML input.
    const std::string header = "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:c1\tLN:6000000000\n";
    // Writes a file with one read, named after the file. The quality string is made as long as the
    // sequence, which SAM requires.
    auto sam = [&](const std::string& name, const std::string& pos, const std::string& cigar,
                   const std::string& seq) {
        return dir.Write(name + ".sam", header + name + "\t0\tc1\t" + pos + "\t60\t" + cigar +
                                            "\t*\t0\t0\t" + seq + "\t" +
                                            std::string(seq.size(), 'I') + "\n");
    };
    // Three ways across the limit: the start itself lies beyond it; the start fits but the last
    // base would be at 4294967290 + 9 = 4294967299; the first part fits but the part after the
    // skip starts at 4294967000 + 2 + 1000 = 4294968002.
    const struct {
        const char* name;
        const char* pos;
        const char* cigar;
        std::string message;
    } bad[] = {
        {"far", "5000000000", "4M",
         "read 'far' at c1:5000000000 lies beyond position 4294967295, the last one the XML input "
         "holds"},
        {"edge", "4294967290", "10M",
         "read 'edge' at c1:4294967290 runs beyond position 4294967295, the last one the XML input "
         "holds"},
        {"after_gap", "4294967000", "2M1000N2M",
         "read 'after_gap' at c1:4294968002 lies beyond position 4294967295, the last one the XML "
         "input holds"},
    };
    for (const auto& c : bad) {
        // The sequence has to match the bases the CIGAR consumes: ten for 10M and four for the
        // others, since a skip consumes none.
        const std::string seq = std::string(c.cigar) == "10M" ? "ACGTACGTAC" : "ACGT";
        EXPECT_THROW_MSG(s_Convert(s_Opts(sam(c.name, c.pos, c.cigar, seq))), std::runtime_error,
                         c.message);
    }

    // A deletion longer than a template spans is not written out: the read
    // goes on after it as a second read of the same chromosome.
    SBam2XmlStats stats;
    std::string xml = s_Convert(s_Opts(sam("huge", "10", "5M268435455D5M", "ACGTAACGTA")), &stats);
    EXPECT_EQ(1u, stats.m_LongGaps);
    EXPECT_EQ(1u, stats.m_Chrs);
    EXPECT_EQ(2u, stats.m_Reads);
    EXPECT_NE(std::string::npos,
              xml.find("<Read start=\"10\" acc=\"huge\">\n   <Bases>ACGTA</Bases>"));
    // Five bases from 10 fill 10 to 14, so the second part starts at 10 + 5 + 268435455 =
    // 268435470.
    EXPECT_NE(std::string::npos,
              xml.find("<Read start=\"268435470\" acc=\"huge\">\n   <Bases>ACGTA</Bases>"));
    // Written out as gaps, the deletion would take hundreds of millions of characters.
    EXPECT_LT(xml.size(), 1000u);
    // Up to the limit a deletion is written as gaps.
    SBam2XmlOptions opts = s_Opts(sam("short", "10", "2M3D2M", "ACGT"));
    // The limit is inclusive and applies to the deletion, not to the read: three deleted positions
    // pass although the read spans seven.
    opts.m_MaxInsert = 3;
    xml = s_Convert(opts, &stats);
    EXPECT_EQ(0u, stats.m_LongGaps);
    EXPECT_NE(std::string::npos, xml.find("<Bases>AC---GT</Bases>"));

    // Uses huge.sam, which the helper above left in the same folder. The warning goes to standard
    // error and the exit status stays 0.
    const testutil::SRunResult r = testutil::RunCommand(
        std::string("'") + NUVEX_BAM2XML + "' -d 1000 -c c1 huge.sam", dir.Path());
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(
        "nuvex-bam2xml: warning: 1 deletion(s) longer than a template can span (1000 "
        "positions, -d) not written as gaps; each read goes on after its deletion as a "
        "separate read\n",
        r.err);
}

TEST(Bam2Xml, CommandLine)
{
    testutil::CTempDir dir;
    const std::string exe = std::string("'") + NUVEX_BAM2XML + "' ";
    const std::string cigar = "'" + s_Fixture("reads#cigar.sam") + "'";
    const std::string expected = testutil::ReadFile(s_Fixture("reads#cigar.xml"));

    testutil::SRunResult r = testutil::RunCommand(exe + "-c c1 " + cigar, dir.Path());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(expected, r.out);

    r = testutil::RunCommand(exe + "-o out.xml -c c1 " + cigar, dir.Path());
    EXPECT_EQ(0, r.status) << r.err;
    // With -o the document goes to the file and standard output stays empty. The relative name
    // works because the command runs inside dir.
    EXPECT_EQ("", r.out);
    EXPECT_EQ(expected, testutil::ReadFile(dir.Path() + "/out.xml"));

    // Flags by name; standard input as the file.
    r = testutil::RunCommand(exe + "-F UNMAP,SECONDARY -q 0 -", dir.Path(),
                             testutil::ReadFile(s_Fixture("reads#filters.sam")));
    EXPECT_EQ(0, r.status) << r.err;
    // Flags given by name replace the default mask as well: duplicates are no longer excluded,
    // while the named secondary record is.
    EXPECT_NE(std::string::npos, r.out.find("acc=\"duplicate\"")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("acc=\"mapq19\"")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("acc=\"secondary\"")) << r.out;

    r = testutil::RunCommand(exe + "-h", dir.Path());
    EXPECT_EQ(0, r.status);
    // Position 0 means that the help text begins with the usage line; what follows it is left
    // open.
    EXPECT_EQ(0u, r.out.find("Usage: nuvex-bam2xml [options] FILE [REGION]\n"));

    struct SCase {
        std::string args;
        std::string err;
    };
    const std::string tryHelp = "Try 'nuvex-bam2xml -h' for help.\n";
    // Mistakes on the command line end with the hint to the help text, whereas a file that cannot
    // be opened does not. Both give status 1.
    const SCase failures[] = {
        {"", "nuvex-bam2xml: no input file given\n" + tryHelp},
        {"-q 256 x.bam",
         "nuvex-bam2xml: invalid minimum mapping quality '256' (expected 0..255)\n" + tryHelp},
        {"-Q x x.bam", "nuvex-bam2xml: invalid default q-score 'x' (expected 0..93)\n" + tryHelp},
        {"-F NOFLAG x.bam", "nuvex-bam2xml: invalid flags 'NOFLAG'\n" + tryHelp},
        {"-z x.bam", "nuvex-bam2xml: unknown option '-z'\n" + tryHelp},
        {"x.bam -o", "nuvex-bam2xml: option '-o' needs a value\n" + tryHelp},
        {"x.bam c1 extra", "nuvex-bam2xml: unexpected argument 'extra'\n" + tryHelp},
        {"missing.bam", "nuvex-bam2xml: cannot open 'missing.bam': No such file or directory\n"},
    };
    for (const SCase& c : failures) {
        r = testutil::RunCommand(exe + c.args, dir.Path());
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_EQ(c.err, r.err) << c.args;
        // A failed run must not leave part of a document on standard output, where a pipe would
        // pass it on.
        EXPECT_EQ("", r.out) << c.args;
    }
}

// Every header contig is listed, in header order, with the reads the
// converter keeps (filters applied, unsorted input allowed) and the mean depth
// of their M/=/X bases.
TEST(Bam2Xml, ContigListCountsKeptReadsAndAlignedBases)
{
    testutil::CTempDir dir;
    // Read b comes first although c2 follows c1 in the header, and read c has no qualities, which
    // the listing accepts. Aligned bases on c1 are 10 from a and 5 + 4 from c, so 19 / 1000 =
    // 0.019; on c2 they are 4 + 2 from b, without clip and deletion, so 6 / 400 = 0.015.
    const std::string sam =
        dir.Write("list.sam",
                  "@SQ\tSN:c1\tLN:1000\n@SQ\tSN:c2\tLN:400\n@SQ\tSN:empty\tLN:50\n"
                  "b\t0\tc2\t9\t60\t5S4M2D2=\t*\t0\t0\tACGTACGTACG\tIIIIIIIIIII\n"
                  "a\t0\tc1\t1\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n"
                  "sec\t256\tc1\t1\t60\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n"
                  "lowq\t0\tc1\t1\t5\t10M\t*\t0\t0\tACGTACGTAC\tIIIIIIIIII\n"
                  "c\t0\tc1\t20\t60\t5M1I4X\t*\t0\t0\tACGTACGTAC\t*\n"
                  "un\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\tIIII\n");
    SBam2XmlOptions opts;
    opts.m_Path = sam;
    std::ostringstream out;
    WriteContigList(ListContigs(opts), out);
    EXPECT_EQ(
        "#contig\tlength\treads\tmean_depth\n"
        "c1\t1000\t2\t0.019\n"
        "c2\t400\t1\t0.015\n"
        "empty\t50\t0\t0.000\n",
        out.str());

    // Lets in the read "lowq" with its 10 bases, so c1 goes from 19 to 29; the secondary record
    // stays out, as its flag is still excluded.
    opts.m_MinMapQ = 0;
    const std::vector<SContigSummary> all = ListContigs(opts);
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(3u, all[0].m_Reads);
    EXPECT_EQ(29u, all[0].m_AlignedBases);

    const std::string exe = std::string("'") + NUVEX_BAM2XML + "' ";
    testutil::SRunResult r = testutil::RunCommand(exe + "-l -q 0 '" + sam + "'", dir.Path());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(0u, r.out.find("#contig\tlength\treads\tmean_depth\nc1\t1000\t3\t0.029\n")) << r.out;
    const std::string tryHelp = "Try 'nuvex-bam2xml -h' for help.\n";
    r = testutil::RunCommand(exe + "-l '" + sam + "' c1", dir.Path());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("nuvex-bam2xml: unexpected argument 'c1'\n" + tryHelp, r.err);
    // The contig given by option is refused with a message of its own and no hint, unlike the
    // stray argument above.
    r = testutil::RunCommand(exe + "-l -c c1 '" + sam + "'", dir.Path());
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("nuvex-bam2xml: the contig listing takes no region or contig\n", r.err);
}

// The abnormal-depth filter of the listing: depth 3 over positions 1-40 and
// 15 over 21-30 (a collapsed repeat); the median of the covered positions is
// 3, so with -r 3 the ten positions above 9 are left out.
TEST(Bam2Xml, ContigListLeavesOutOverCoveredPositions)
{
    testutil::CTempDir dir;
    std::string text = "@SQ\tSN:c1\tLN:100\n@SQ\tSN:c2\tLN:10\n";
    // Qualities are left out as "*". The two loops write the reads in order of position: three of
    // 40 bases from 1, then twelve of 10 bases from 21.
    for (int i = 0; i < 3; ++i)
        text += "w" + std::to_string(i) + "\t0\tc1\t1\t60\t40M\t*\t0\t0\t" + std::string(40, 'A') +
                "\t*\n";
    for (int i = 0; i < 12; ++i)
        text += "r" + std::to_string(i) + "\t0\tc1\t21\t60\t10M\t*\t0\t0\t" + std::string(10, 'A') +
                "\t*\n";
    const std::string sam = dir.Write("deep.sam", text);
    const std::string exe = std::string("'") + NUVEX_BAM2XML + "' ";
    testutil::SRunResult r = testutil::RunCommand(exe + "-l -r 3 '" + sam + "'", dir.Path());
    EXPECT_EQ(0, r.status) << r.err;
    // Mean depth is (3 * 40 + 12 * 10) / 100 = 2.4. Leaving out ten positions keeps 30 positions
    // of depth 3, and 90 is still divided by the full length of 100, giving 0.900. A contig
    // without reads has median 0.
    EXPECT_EQ(
        "#contig\tlength\treads\tmean_depth\tmedian_depth\tleft_out\tkept_mean_depth\n"
        "c1\t100\t15\t2.400\t3\t10\t0.900\n"
        "c2\t10\t0\t0.000\t0\t0\t0.000\n",
        r.out);
    const std::string tryHelp = "Try 'nuvex-bam2xml -h' for help.\n";
    // A ratio of 0.5, a value that is no number, and the option without the listing are refused
    // alike; the message of the last one is checked below.
    for (const char* bad : {"-l -r 0.5", "-l -r x", "-r 3"}) {
        r = testutil::RunCommand(exe + bad + " '" + sam + "'", dir.Path());
        EXPECT_EQ(1, r.status) << bad;
    }
    r = testutil::RunCommand(exe + "-r 3 '" + sam + "'", dir.Path());
    EXPECT_EQ("nuvex-bam2xml: -r/--max-depth-ratio needs -l\n" + tryHelp, r.err);
}
