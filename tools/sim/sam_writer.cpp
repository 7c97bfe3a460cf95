// SAM/BAM output of nuvex-sim through htslib.
#include "tools/sim/sam_writer.hpp"

#include <htslib/sam.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

/// The aligner's usual mapping quality for a unique placement.
constexpr uint8_t kMapQ = 60;

}  // namespace

// Writes the whole header at once, because it has to stand before the first record. The position
// of a contig in `contigs` becomes its tid, and m_ContigNames keeps the same order so that
// WriteContig can look the name up.
CSamWriter::CSamWriter(const std::string& path, bool bam,
                       const std::vector<std::pair<std::string, uint32_t>>& contigs,
                       const std::string& sample, const std::string& command)
    : m_Path(path),
      m_Bam(bam),
      m_Sample(sample)
{
    m_File = sam_open(path.c_str(), bam ? "wb" : "w");
    if (!m_File)
        throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
    m_Header = sam_hdr_init();
    m_Record = bam_init1();
    if (!m_Header || !m_Record)
        x_Fail("out of memory");
    // The tag and value pairs are variadic and end at a null pointer; the cast gives it the type
    // the callee reads. The coordinate order declared here is kept by the sort in WriteContig and
    // by callers that pass contigs in ascending order.
    if (sam_hdr_add_line(m_Header, "HD", "VN", SAM_FORMAT_VERSION, "SO", "coordinate",
                         static_cast<const char*>(nullptr)) < 0)
        x_Fail("cannot build the header");
    for (const auto& c : contigs) {
        const std::string len = std::to_string(c.second);
        if (sam_hdr_add_line(m_Header, "SQ", "SN", c.first.c_str(), "LN", len.c_str(),
                             static_cast<const char*>(nullptr)) < 0)
            x_Fail("cannot build the header");
        m_ContigNames.push_back(c.first);
    }
    if (sam_hdr_add_line(m_Header, "RG", "ID", sample.c_str(), "SM", sample.c_str(),
                         static_cast<const char*>(nullptr)) < 0 ||
        sam_hdr_add_line(m_Header, "PG", "ID", "nuvex-sim", "PN", "nuvex-sim", "CL",
                         command.c_str(), static_cast<const char*>(nullptr)) < 0)
        x_Fail("cannot build the header");
    if (sam_hdr_write(m_File, m_Header) < 0)
        x_Fail("cannot write the header");
}

// Closes the file only if Close() has not done so; a failure is not reported here and no index is
// built, so a caller that needs either must call Close().
CSamWriter::~CSamWriter()
{
    if (m_Record)
        bam_destroy1(m_Record);
    if (m_Header)
        sam_hdr_destroy(m_Header);
    if (m_File)
        sam_close(m_File);
}

void CSamWriter::x_Fail(const std::string& what) const
{
    throw std::runtime_error("error writing '" + m_Path + "': " + what);
}

// Sorts pointers into `reads` instead of the reads themselves, so `reads` must stay unchanged
// during the call.
void CSamWriter::WriteContig(int tid, const SReadSet& reads)
{
    // Every read with its mate, in position order; ties keep the order of
    // simulation so that the output is the same on every platform.
    struct SRef {
        const SSimRead* m_Read;
        const SSimRead* m_Mate;
    };
    std::vector<SRef> order;
    // Steps by whole pairs; a last read without a partner is not written.
    for (const std::vector<SSimRead>& chr : reads.m_Chrs)
        for (size_t i = 0; i + 1 < chr.size(); i += 2) {
            order.push_back(SRef{&chr[i], &chr[i + 1]});
            order.push_back(SRef{&chr[i + 1], &chr[i]});
        }
    std::stable_sort(order.begin(), order.end(), [](const SRef& a, const SRef& b) {
        return a.m_Read->m_Start < b.m_Read->m_Start;
    });

    // at() throws for a tid outside the header's contigs, before any record is built.
    const std::string& contig = m_ContigNames.at(size_t(tid));
    std::string name, qual;
    for (const SRef& ref : order) {
        const SSimRead& r = *ref.m_Read;
        const SSimRead& m = *ref.m_Mate;
        // Mates share the template and so the name, which is what ties the two records together.
        name = contig + "." + r.m_Template;
        const bool first = r.m_Mate == 1;
        // Mate 1 lies forward and mate 2 reverse: 1 + 2 + 32 + 64 = 99 and 1 + 2 + 16 + 128 = 147.
        const uint16_t flag = BAM_FPAIRED | BAM_FPROPER_PAIR |
                              (first ? BAM_FMREVERSE | BAM_FREAD1 : BAM_FREVERSE | BAM_FREAD2);
        // Mates of 100 bases at 100 and 350 span 100 to 450, so mate 1 gets 350 and mate 2 gets
        // -350.
        const int64_t left = std::min(r.m_Start, m.m_Start);
        const int64_t right =
            std::max<int64_t>(r.m_Start + r.m_Bases.size(), m.m_Start + m.m_Bases.size());
        const int64_t tlen = first ? right - left : left - right;
        const uint32_t cigar = bam_cigar_gen(r.m_Bases.size(), BAM_CMATCH);
        // BAM records hold plain q-scores, so the offset of 33 used in SAM text is not added.
        qual.resize(r.m_Quals.size());
        for (size_t i = 0; i < qual.size(); ++i)
            qual[i] = static_cast<char>(r.m_Quals[i]);
        // The extra 4 bytes reserve room for the RG field: two for the tag, one for the type and
        // one for the closing NUL, which is also the 1 added in the append.
        if (bam_set1(m_Record, name.size(), name.c_str(), flag, tid, r.m_Start, kMapQ, 1, &cigar,
                     tid, m.m_Start, tlen, r.m_Bases.size(), r.m_Bases.data(), qual.data(),
                     m_Sample.size() + 4) < 0 ||
            bam_aux_append(m_Record, "RG", 'Z', int(m_Sample.size() + 1),
                           reinterpret_cast<const uint8_t*>(m_Sample.c_str())) < 0)
            x_Fail("cannot build a record");
        if (sam_write1(m_File, m_Header, m_Record) < 0)
            x_Fail("write failed");
    }
}

void CSamWriter::Close()
{
    if (!m_File)
        return;
    // The member is cleared before closing, so that after a failure neither the destructor nor a
    // second call closes the handle again.
    htsFile* f = m_File;
    m_File = nullptr;
    if (sam_close(f) < 0)
        x_Fail("cannot close the file");
    // The index is built by reading the file back from its path, so it has to wait until closing
    // has flushed everything.
    if (m_Bam && sam_index_build(m_Path.c_str(), 0) < 0)
        throw std::runtime_error("cannot index '" + m_Path + "'");
}
