// Conversion of aligned reads to the XML input: see bam_to_xml.hpp.
//
// Flow: open the file and its header; pick the contig (from the region, the
// -c name or the only contig of the header) and either query the index or
// read the whole file in order; filter each record, turn its alignment into a
// read on reference positions, and hand it to the template stream, which
// writes each finished template as one "Chr".
#include "tools/bam2xml/bam_to_xml.hpp"

#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "data/read_xml_writer.hpp"
#include "tools/bam2xml/hts_handles.hpp"
#include "tools/bam2xml/template_stream.hpp"

namespace {

std::string s_Quote(const std::string& text)
{
    return "'" + text + "'";
}

/// Letter of each 4-bit base code of htslib ("=ACMGRSVTWYHKDBN"): the four
/// bases stay, every ambiguity code and '=' becomes N.
const char kNt16Letter[] = "NACNGNNNTNNNNNNN";

/// The reads of one record: its bases (M, = and X) in reference order, a gap
/// letter for each deleted reference position (D), inserted and clipped bases
/// (I, S) left out, H and P giving nothing. A skipped region (N, a splice) is
/// no bases: the read goes on as a new piece after it, on the same template;
/// so does a deletion longer than `maxGap`, which is counted in `longGaps`
/// instead of being written out. Pieces without an aligned base are dropped;
/// returns false when none is left or the record has no stored sequence.
/// Throws when a piece would reach beyond position 2^32 - 1, the last one the
/// XML input holds.
bool s_BuildRead(const bam1_t* b, int defaultQual, const char* name, const std::string& contig,
                 int64_t maxGap, uint64_t& longGaps, std::vector<SAlignedRead>& pieces)
{
    pieces.clear();
    const int32_t seqLen = b->core.l_qseq;
    if (seqLen == 0)
        return false;
    const uint8_t* seq = bam_get_seq(b);
    const uint8_t* qual = bam_get_qual(b);
    const bool hasQual = qual[0] != 0xff;
    if (!hasQual && defaultQual < 0)
        throw std::runtime_error("read " + s_Quote(name) +
                                 " has no base qualities (give -Q to use a fixed q-score)");

    int64_t ref = b->core.pos;  // 0-based reference position of the next letter
    SAlignedRead piece;
    bool pieceAligned = false;
    auto close = [&](int64_t next) {
        if (pieceAligned)
            pieces.push_back(std::move(piece));
        piece = SAlignedRead();
        pieceAligned = false;
        ref = next;
    };
    auto begin = [&]() {
        if (piece.m_Bases.empty()) {
            // 1-based start; the whole piece must fit the 32-bit positions.
            if (ref + 1 > int64_t(UINT32_MAX))
                throw std::runtime_error("read " + s_Quote(name) + " at " + contig + ":" +
                                         std::to_string(ref + 1) +
                                         " lies beyond position 4294967295, the last one the XML "
                                         "input holds");
            piece.m_Start = static_cast<uint32_t>(ref + 1);
        }
    };
    const uint32_t* cigar = bam_get_cigar(b);
    int32_t qpos = 0;
    for (uint32_t k = 0; k < b->core.n_cigar; ++k) {
        const uint32_t len = bam_cigar_oplen(cigar[k]);
        const int op = bam_cigar_op(cigar[k]);
        switch (op) {
            case BAM_CMATCH:
            case BAM_CEQUAL:
            case BAM_CDIFF:
                if (len > static_cast<uint32_t>(seqLen - qpos))
                    throw std::runtime_error("read " + s_Quote(name) +
                                             ": CIGAR and sequence lengths differ");
                begin();
                for (uint32_t i = 0; i < len; ++i, ++qpos) {
                    piece.m_Bases += kNt16Letter[bam_seqi(seq, qpos)];
                    piece.m_Quals.push_back(hasQual ? qual[qpos]
                                                    : static_cast<uint8_t>(defaultQual));
                }
                ref += len;
                pieceAligned = pieceAligned || len > 0;
                break;
            case BAM_CDEL:
                if (int64_t(len) <= maxGap) {
                    // The estimator skips gap letters, so their q-score is never used.
                    begin();
                    piece.m_Bases.append(len, '-');
                    piece.m_Quals.insert(piece.m_Quals.end(), len, 0);
                    ref += len;
                    break;
                }
                ++longGaps;
                close(ref + len);
                break;
            case BAM_CREF_SKIP:
                close(ref + len);
                break;
            case BAM_CINS:
            case BAM_CSOFT_CLIP:
                if (len > static_cast<uint32_t>(seqLen - qpos))
                    throw std::runtime_error("read " + s_Quote(name) +
                                             ": CIGAR and sequence lengths differ");
                qpos += static_cast<int32_t>(len);
                break;
            case BAM_CHARD_CLIP:
            case BAM_CPAD:
                break;
            default:
                throw std::runtime_error("read " + s_Quote(name) +
                                         " has an unsupported CIGAR operation '" +
                                         std::string(1, BAM_CIGAR_STR[op]) + "'");
        }
    }
    close(ref);
    for (const SAlignedRead& p : pieces)
        if (uint64_t(p.m_Start) + p.m_Bases.size() - 1 > UINT32_MAX)
            throw std::runtime_error("read " + s_Quote(name) + " at " + contig + ":" +
                                     std::to_string(p.m_Start) +
                                     " runs beyond position 4294967295, the last one the XML "
                                     "input holds");
    return !pieces.empty();
}

/// Query names become attribute values: only printable ASCII (as SAM allows)
/// is passed on, so the document stays well-formed.
void s_CheckName(const char* name, const std::string& contig, int64_t pos)
{
    for (const char* p = name; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 33 || c > 126)
            throw std::runtime_error("read name at " + contig + ":" + std::to_string(pos + 1) +
                                     " holds a character outside printable ASCII");
    }
}

bool s_SortedByCoordinate(sam_hdr_t* hdr)
{
    kstring_t so = KS_INITIALIZE;
    const bool sorted = sam_hdr_find_tag_hd(hdr, "SO", &so) == 0 && so.s != nullptr &&
                        std::strcmp(so.s, "coordinate") == 0;
    ks_free(&so);
    return sorted;
}

/// The region or contig to read: the contig's number in the header and, when
/// the index is used, the iterator over the wanted range.
struct SSelection {
    int m_Tid = -1;
    std::unique_ptr<hts_idx_t, SIndexFree> m_Index;
    std::unique_ptr<hts_itr_t, SIterFree> m_Iter;
};

SSelection s_Select(const SBam2XmlOptions& opts, htsFile* fp, sam_hdr_t* hdr)
{
    const std::string& path = opts.m_Path;
    SSelection sel;
    if (!opts.m_Region.empty() && !opts.m_Contig.empty())
        throw std::runtime_error("give either a region or a contig (-c), not both");

    if (!opts.m_Region.empty()) {
        hts_pos_t beg = 0;
        hts_pos_t end = 0;
        const char* parsed = nullptr;
        {
            CQuietHts quiet;
            parsed = sam_parse_region(hdr, opts.m_Region.c_str(), &sel.m_Tid, &beg, &end, 0);
        }
        if (parsed == nullptr) {
            if (sel.m_Tid == -1) {
                hts_pos_t b2 = 0;
                hts_pos_t e2 = 0;
                const char* nameEnd = hts_parse_reg64(opts.m_Region.c_str(), &b2, &e2);
                const std::string name =
                    nameEnd == nullptr ? opts.m_Region
                                       : opts.m_Region.substr(0, nameEnd - opts.m_Region.c_str());
                throw std::runtime_error("unknown contig " + s_Quote(name) + " in region " +
                                         s_Quote(opts.m_Region) + " of " + s_Quote(path));
            }
            if (sel.m_Tid == -2)
                throw std::runtime_error("cannot parse the header of " + s_Quote(path));
            throw std::runtime_error("malformed region " + s_Quote(opts.m_Region));
        }
        if (end <= beg)
            throw std::runtime_error("malformed region " + s_Quote(opts.m_Region));
        sel.m_Index.reset(sam_index_load3(fp, path.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
        if (!sel.m_Index)
            throw std::runtime_error("no index found for " + s_Quote(path) +
                                     " (a region needs a .bai, .csi or .crai index)");
        sel.m_Iter.reset(sam_itr_queryi(sel.m_Index.get(), sel.m_Tid, beg, end));
        if (!sel.m_Iter)
            throw std::runtime_error("cannot query region " + s_Quote(opts.m_Region) + " of " +
                                     s_Quote(path));
        return sel;
    }

    if (!opts.m_Contig.empty()) {
        sel.m_Tid = sam_hdr_name2tid(hdr, opts.m_Contig.c_str());
        if (sel.m_Tid == -2)
            throw std::runtime_error("cannot parse the header of " + s_Quote(path));
        if (sel.m_Tid < 0)
            throw std::runtime_error("unknown contig " + s_Quote(opts.m_Contig) + " in " +
                                     s_Quote(path));
        // With an index, only the contig's part of the file is read.
        sel.m_Index.reset(sam_index_load3(fp, path.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
        if (sel.m_Index) {
            sel.m_Iter.reset(sam_itr_queryi(sel.m_Index.get(), sel.m_Tid, 0, HTS_POS_MAX));
            if (!sel.m_Iter)
                throw std::runtime_error("cannot query contig " + s_Quote(opts.m_Contig) + " of " +
                                         s_Quote(path));
        }
        return sel;
    }

    const int nref = sam_hdr_nref(hdr);
    if (nref == 0)
        throw std::runtime_error(s_Quote(path) + " names no contig in its header");
    if (nref > 1)
        throw std::runtime_error(s_Quote(path) + " has " + std::to_string(nref) +
                                 " contigs; name one with -c CONTIG or give a region");
    sel.m_Tid = 0;
    return sel;
}

}  // namespace

SAlignmentFile OpenAlignments(const std::string& path, const std::string& reference)
{
    SAlignmentFile file;
    errno = 0;
    {
        CQuietHts quiet;
        file.m_File.reset(sam_open(path.c_str(), "r"));
    }
    if (!file.m_File)
        throw std::runtime_error("cannot open " + s_Quote(path) +
                                 (errno != 0 ? std::string(": ") + std::strerror(errno) : ""));
    if (hts_get_format(file.m_File.get())->category != sequence_data)
        throw std::runtime_error(s_Quote(path) + " is not a SAM, BAM or CRAM file");
    if (!reference.empty() && hts_set_fai_filename(file.m_File.get(), reference.c_str()) != 0)
        throw std::runtime_error("cannot use the reference " + s_Quote(reference));
    file.m_Header.reset(sam_hdr_read(file.m_File.get()));
    if (!file.m_Header)
        throw std::runtime_error("cannot read the header of " + s_Quote(path));
    return file;
}

SBam2XmlStats ConvertBam(const SBam2XmlOptions& opts, std::ostream& out)
{
    const std::string& path = opts.m_Path;
    SAlignmentFile file = OpenAlignments(path, opts.m_Reference);
    THtsFile& fp = file.m_File;
    THtsHeader& hdr = file.m_Header;

    SSelection sel = s_Select(opts, fp.get(), hdr.get());
    const std::string contig = sam_hdr_tid2name(hdr.get(), sel.m_Tid);
    const bool stopAfterContig = !sel.m_Iter && s_SortedByCoordinate(hdr.get());

    SBam2XmlStats stats;
    CReadXmlWriter writer(out, "cannot write the XML output");
    CTemplateStream stream([&](CTemplateStream::TChr& reads) {
        writer.StartChr();
        for (const SAlignedRead& read : reads)
            writer.WriteRead(read.m_Start, read.m_Acc, read.m_Bases, read.m_Quals);
        writer.EndChr();
        ++stats.m_Chrs;
        stats.m_Reads += reads.size();
    });

    std::unique_ptr<bam1_t, SRecordFree> rec(bam_init1());
    if (!rec)
        throw std::runtime_error("out of memory");
    const bool isCram = hts_get_format(fp.get())->format == cram;
    bool seenContig = false;
    int64_t lastPos = -1;
    // A deletion longer than a template can span is not written out letter by letter.
    const int64_t maxGap = opts.m_MaxInsert > 0 ? opts.m_MaxInsert : kDefaultMaxGap;
    std::vector<SAlignedRead> pieces;
    for (;;) {
        const int rc = sel.m_Iter ? sam_itr_next(fp.get(), sel.m_Iter.get(), rec.get())
                                  : sam_read1(fp.get(), hdr.get(), rec.get());
        if (rc == -1)
            break;
        if (rc < -1)
            throw std::runtime_error(
                "error reading " + s_Quote(path) +
                (isCram ? ": cannot decode the CRAM data (reference missing? give it with -T FASTA)"
                        : ": malformed or truncated record"));
        const bam1_core_t& core = rec->core;
        if (core.tid != sel.m_Tid) {
            if (seenContig && stopAfterContig)
                break;
            continue;
        }
        seenContig = true;
        const char* name = bam_get_qname(rec.get());
        if (core.pos < lastPos)
            throw std::runtime_error(s_Quote(path) + " is not sorted by position: read " +
                                     s_Quote(name) + " at " + contig + ":" +
                                     std::to_string(core.pos + 1) + " comes after " + contig + ":" +
                                     std::to_string(lastPos + 1));
        lastPos = core.pos;
        ++stats.m_Records;

        if ((core.flag & BAM_FUNMAP) != 0 || (core.flag & opts.m_ExcludeFlags) != 0) {
            ++stats.m_SkippedFlag;
            continue;
        }
        if (core.qual < opts.m_MinMapQ) {
            ++stats.m_SkippedMapQ;
            continue;
        }
        s_CheckName(name, contig, core.pos);
        if (!s_BuildRead(rec.get(), opts.m_DefaultQual, name, contig, maxGap, stats.m_LongGaps,
                         pieces)) {
            ++stats.m_SkippedEmpty;
            continue;
        }

        const bool paired = (core.flag & BAM_FPAIRED) != 0;
        const int mateNo = !paired                         ? 0
                           : (core.flag & BAM_FREAD1) != 0 ? 1
                           : (core.flag & BAM_FREAD2) != 0 ? 2
                                                           : 0;
        for (SAlignedRead& read : pieces) {
            read.m_Acc = name;
            if (mateNo != 0)
                read.m_Acc += mateNo == 1 ? "/1" : "/2";
        }
        const bool primary = (core.flag & (BAM_FSECONDARY | BAM_FSUPPLEMENTARY)) == 0;
        const bool mateNear =
            opts.m_MaxInsert == 0 || std::llabs(core.mpos - core.pos) <= opts.m_MaxInsert;
        const int64_t matePos = paired && (core.flag & BAM_FMUNMAP) == 0 && core.mtid == core.tid &&
                                        core.mpos >= 0 && mateNear
                                    ? core.mpos
                                    : -1;
        stream.Add(name, primary ? mateNo : 0, core.pos, matePos, std::move(pieces));
    }
    stream.Finish();
    writer.Finish();
    stats.m_MaxHeld = stream.GetMaxHeld();
    return stats;
}
