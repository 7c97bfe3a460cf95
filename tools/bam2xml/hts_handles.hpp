// Owning handles of htslib objects and the opening of an alignment file with
// its header, shared by the converter and the contig listing.
#pragma once

#include <htslib/hts.h>
#include <htslib/sam.h>

#include <memory>
#include <string>

struct SFileCloser {
    void operator()(htsFile* fp) const { hts_close(fp); }
};
struct SHeaderFree {
    void operator()(sam_hdr_t* hdr) const { sam_hdr_destroy(hdr); }
};
struct SIndexFree {
    void operator()(hts_idx_t* idx) const { hts_idx_destroy(idx); }
};
struct SIterFree {
    void operator()(hts_itr_t* itr) const { hts_itr_destroy(itr); }
};
struct SRecordFree {
    void operator()(bam1_t* b) const { bam_destroy1(b); }
};

using THtsFile = std::unique_ptr<htsFile, SFileCloser>;
using THtsHeader = std::unique_ptr<sam_hdr_t, SHeaderFree>;

/// Silences htslib's own log lines for calls whose failure this program
/// reports itself (opening the file, parsing the region).
class CQuietHts {
public:
    CQuietHts() : m_Level(hts_get_log_level()) { hts_set_log_level(HTS_LOG_OFF); }
    ~CQuietHts() { hts_set_log_level(m_Level); }
    CQuietHts(const CQuietHts&) = delete;
    CQuietHts& operator=(const CQuietHts&) = delete;

private:
    enum htsLogLevel m_Level;
};

/// An open SAM, BAM or CRAM file and its header.
struct SAlignmentFile {
    THtsFile m_File;
    THtsHeader m_Header;
};

/// Opens `path` ("-" for standard input) and reads its header; `reference`,
/// when not empty, is the FASTA for CRAM. Throws std::runtime_error naming the
/// file: cannot open, not SAM/BAM/CRAM, unusable reference, unreadable header.
SAlignmentFile OpenAlignments(const std::string& path, const std::string& reference);
