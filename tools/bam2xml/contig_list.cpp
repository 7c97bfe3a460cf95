// Contig listing of an alignment file: see contig_list.hpp.
#include "tools/bam2xml/contig_list.hpp"

#include <htslib/sam.h>

#include <iomanip>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "tools/bam2xml/hts_handles.hpp"

std::vector<SContigSummary> ListContigs(const SBam2XmlOptions& opts)
{
    if (!opts.m_Region.empty() || !opts.m_Contig.empty())
        throw std::runtime_error("the contig listing takes no region or contig");
    SAlignmentFile file = OpenAlignments(opts.m_Path, opts.m_Reference);
    sam_hdr_t* hdr = file.m_Header.get();
    const int nref = sam_hdr_nref(hdr);
    std::vector<SContigSummary> contigs(nref < 0 ? 0 : static_cast<size_t>(nref));
    for (size_t t = 0; t < contigs.size(); ++t) {
        const int tid = static_cast<int>(t);
        contigs[t].m_Name = sam_hdr_tid2name(hdr, tid);
        contigs[t].m_Length = static_cast<uint64_t>(sam_hdr_tid2len(hdr, tid));
    }

    std::unique_ptr<bam1_t, SRecordFree> rec(bam_init1());
    if (!rec)
        throw std::runtime_error("out of memory");
    int rc = 0;
    while ((rc = sam_read1(file.m_File.get(), hdr, rec.get())) >= 0) {
        const bam1_core_t& core = rec->core;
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
        if (aligned == 0)
            continue;
        SContigSummary& contig = contigs[static_cast<size_t>(core.tid)];
        ++contig.m_Reads;
        contig.m_AlignedBases += aligned;
    }
    if (rc < -1)
        throw std::runtime_error("error reading '" + opts.m_Path + "': malformed or truncated record");
    return contigs;
}

void WriteContigList(const std::vector<SContigSummary>& contigs, std::ostream& out)
{
    out << "#contig\tlength\treads\tmean_depth\n" << std::fixed << std::setprecision(3);
    for (const SContigSummary& c : contigs) {
        const double depth =
            c.m_Length == 0 ? 0.0 : static_cast<double>(c.m_AlignedBases) / static_cast<double>(c.m_Length);
        out << c.m_Name << '\t' << c.m_Length << '\t' << c.m_Reads << '\t' << depth << '\n';
    }
    if (!out)
        throw std::runtime_error("cannot write the contig listing");
}
