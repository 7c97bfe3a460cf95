// Contig listing of an alignment file: see contig_list.hpp.
#include "tools/bam2xml/contig_list.hpp"

#include <htslib/sam.h>

#include <algorithm>
#include <iomanip>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "tools/bam2xml/hts_handles.hpp"

namespace {

/// Adds the aligned blocks of one record starting at 0-based `pos` to the
/// depth differences of a contig of `length` positions.
void s_AddCoverage(int64_t pos, const uint32_t* cigar, uint32_t ncigar, uint64_t length,
                   std::vector<int32_t>& diff)
{
    // The array is made on a contig's first counted record, so contigs without reads take no
    // memory. The extra slot at index `length` receives the -1 of a block that ends at the
    // contig's last position.
    if (diff.empty())
        diff.assign(length + 1, 0);
    uint64_t at = pos < 0 ? 0 : static_cast<uint64_t>(pos);
    for (uint32_t k = 0; k < ncigar; ++k) {
        const int op = bam_cigar_op(cigar[k]);
        const uint64_t len = bam_cigar_oplen(cigar[k]);
        // Only the two ends of a block are touched, whatever its length: 3M at position 5 adds 1
        // at index 5 and takes 1 off at index 8, so the running sum is 1 at 5, 6 and 7.
        if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) {
            // Both ends are cut to the contig, which keeps the indices inside the array. With
            // length 100, a block of 5 at 98 becomes 98..100, and one starting at 100 or later
            // becomes empty and is dropped.
            const uint64_t from = std::min(at, length);
            const uint64_t to = std::min(at + len, length);
            if (from < to) {
                ++diff[from];
                --diff[to];
            }
        }
        // Deletions and skipped regions move the position on without adding depth; insertions and
        // clips do neither.
        if (bam_cigar_type(op) & 2)  // consumes the reference
            at += len;
    }
}

/// The median depth over covered positions, the positions above the ratio
/// times it and the aligned bases at the others.
void s_ApplyFilter(const std::vector<int32_t>& diff, double ratio, SContigSummary& contig)
{
    if (diff.empty())
        return;
    std::vector<uint64_t> hist;
    int64_t depth = 0;
    // The running sum turns the differences into depths, and `hist[d]` counts the positions of
    // depth d. The last slot is left out because it stands for no position.
    for (size_t i = 0; i + 1 < diff.size(); ++i) {
        depth += diff[i];
        const size_t d = static_cast<size_t>(std::max<int64_t>(depth, 0));
        if (d >= hist.size())
            hist.resize(d + 1, 0);
        ++hist[d];
    }
    uint64_t covered = 0;
    // Depth 0 is left out here and below, so uncovered stretches don't pull the median down.
    for (size_t d = 1; d < hist.size(); ++d)
        covered += hist[d];
    if (covered == 0)
        return;
    // The same middle element as nuvex takes: index covered / 2 in ascending order.
    uint64_t seen = 0;
    // For depths 1, 1, 2 and 10, `covered` is 4 and the wanted index is 2. Depth 1 brings `seen`
    // to 2, which is not above 2; depth 2 brings it to 3, so the median is 2.
    for (size_t d = 1; d < hist.size(); ++d) {
        seen += hist[d];
        if (seen > covered / 2) {
            contig.m_MedianDepth = static_cast<uint32_t>(d);
            break;
        }
    }
    const double limit = ratio * contig.m_MedianDepth;
    // A position exactly at the limit is kept. With median 2 and ratio 3 the limit is 6: depths 1,
    // 1 and 2 give 4 kept bases, and the position of depth 10 is left out.
    for (size_t d = 1; d < hist.size(); ++d) {
        if (double(d) > limit)
            contig.m_LeftOut += hist[d];
        else
            contig.m_KeptBases += hist[d] * d;
    }
}

}  // namespace

std::vector<SContigSummary> ListContigs(const SBam2XmlOptions& opts, double maxDepthRatio)
{
    if (!opts.m_Region.empty() || !opts.m_Contig.empty())
        throw std::runtime_error("the contig listing takes no region or contig");
    SAlignmentFile file = OpenAlignments(opts.m_Path, opts.m_Reference);
    sam_hdr_t* hdr = file.m_Header.get();
    const int nref = sam_hdr_nref(hdr);
    std::vector<SContigSummary> contigs(nref < 0 ? 0 : static_cast<size_t>(nref));
    // Entries are in header order, so a record's `tid` is directly the index of its contig.
    for (size_t t = 0; t < contigs.size(); ++t) {
        const int tid = static_cast<int>(t);
        contigs[t].m_Name = sam_hdr_tid2name(hdr, tid);
        contigs[t].m_Length = static_cast<uint64_t>(sam_hdr_tid2len(hdr, tid));
    }

    // Per contig with the filter: +1 where an aligned block starts, -1 after it.
    std::vector<std::vector<int32_t>> diffs(maxDepthRatio > 0 ? contigs.size() : 0);
    std::unique_ptr<bam1_t, SRecordFree> rec(bam_init1());
    if (!rec)
        throw std::runtime_error("out of memory");
    int rc = 0;
    // The loop ends both at the end of the file (-1) and on an error (below -1); the test after it
    // tells them apart.
    while ((rc = sam_read1(file.m_File.get(), hdr, rec.get())) >= 0) {
        const bam1_core_t& core = rec->core;
        // These are the converter's skip conditions. The range test on `tid` also protects the
        // indexing below.
        if (core.tid < 0 || core.tid >= nref || (core.flag & BAM_FUNMAP) != 0 ||
            (core.flag & opts.m_ExcludeFlags) != 0 || core.qual < opts.m_MinMapQ ||
            core.l_qseq == 0)
            continue;
        uint64_t aligned = 0;
        const uint32_t* cigar = bam_get_cigar(rec.get());
        for (uint32_t k = 0; k < core.n_cigar; ++k) {
            const int op = bam_cigar_op(cigar[k]);
            if (op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF)
                aligned += bam_cigar_oplen(cigar[k]);
        }
        // Matches the converter, which drops a record when none of its pieces has an aligned base.
        if (aligned == 0)
            continue;
        const size_t t = static_cast<size_t>(core.tid);
        if (maxDepthRatio > 0)
            s_AddCoverage(core.pos, cigar, core.n_cigar, contigs[t].m_Length, diffs[t]);
        SContigSummary& contig = contigs[t];
        ++contig.m_Reads;
        contig.m_AlignedBases += aligned;
    }
    if (rc < -1)
        throw std::runtime_error("error reading '" + opts.m_Path +
                                 "': malformed or truncated record");
    for (size_t t = 0; t < diffs.size(); ++t) {
        s_ApplyFilter(diffs[t], maxDepthRatio, contigs[t]);
        // Swapping with an empty vector gives the memory back at once, which `clear()` would not
        // do.
        std::vector<int32_t>().swap(diffs[t]);
    }
    return contigs;
}

void WriteContigList(const std::vector<SContigSummary>& contigs, std::ostream& out, bool withFilter)
{
    out << "#contig\tlength\treads\tmean_depth"
        << (withFilter ? "\tmedian_depth\tleft_out\tkept_mean_depth" : "") << "\n"
        << std::fixed << std::setprecision(3);
    // A contig of length 0 gets 0 instead of a division by zero.
    const auto perPosition = [](uint64_t bases, uint64_t length) {
        return length == 0 ? 0.0 : static_cast<double>(bases) / static_cast<double>(length);
    };
    for (const SContigSummary& c : contigs) {
        out << c.m_Name << '\t' << c.m_Length << '\t' << c.m_Reads << '\t'
            << perPosition(c.m_AlignedBases, c.m_Length);
        if (withFilter)
            out << '\t' << c.m_MedianDepth << '\t' << c.m_LeftOut << '\t'
                << perPosition(c.m_KeptBases, c.m_Length);
        out << '\n';
    }
    // A failure the stream has recorded in an earlier row stays set, so it is tested once after
    // the loop.
    if (!out)
        throw std::runtime_error("cannot write the contig listing");
}
