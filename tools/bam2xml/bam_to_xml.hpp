// The converter from aligned reads (SAM, BAM or CRAM, read with htslib) to the
// program's XML input: picks the records of one contig or region, filters
// them, turns each alignment into a read on reference coordinates and groups
// the reads by template into sampled chromosomes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

/// What to convert and how.
struct SBam2XmlOptions {
    std::string m_Path;       ///< SAM, BAM or CRAM file ("-" for standard input)
    std::string m_Region;     ///< samtools region ("contig", "contig:beg-end"); needs an index
    std::string m_Contig;     ///< contig to take from the whole file; empty: the only one named
    std::string m_Reference;  ///< FASTA reference for CRAM; empty: htslib's own look-up
    int m_MinMapQ = 20;       ///< records with a lower mapping quality are skipped
    /// Records with any of these flags are skipped (unmapped ones always are):
    /// secondary, QC-fail, duplicate and supplementary.
    uint16_t m_ExcludeFlags = 0x100 | 0x200 | 0x400 | 0x800;
    /// Mates whose positions lie further apart are treated as unpaired, which
    /// bounds how long a template is held open; 0 for no limit.
    int64_t m_MaxInsert = 100000;
    /// q-score given to the bases of records without qualities; -1: such a
    /// record is an error.
    int m_DefaultQual = -1;
};

/// Longest deletion written as gap letters when mates may lie any distance
/// apart (-d 0): the default template span.
constexpr int64_t kDefaultMaxGap = 100000;

/// Counts of one conversion.
struct SBam2XmlStats {
    uint64_t m_Records = 0;       ///< records of the contig or region looked at
    uint64_t m_Reads = 0;         ///< reads written
    uint64_t m_Chrs = 0;          ///< chromosomes ("Chr") written
    uint64_t m_SkippedFlag = 0;   ///< unmapped or with an excluded flag
    uint64_t m_SkippedMapQ = 0;   ///< mapping quality below the minimum
    uint64_t m_SkippedEmpty = 0;  ///< no stored sequence, or no aligned base
    /// Deletions longer than the maximum insert (kDefaultMaxGap when that is 0), not
    /// written as gaps: the read goes on after each as a separate read.
    uint64_t m_LongGaps = 0;
    size_t m_MaxHeld = 0;  ///< most templates held in memory at once
};

/// Converts the records of `opts` into a document on `out`. Throws
/// std::runtime_error with a message naming the file, region, contig or read
/// at fault: missing or unreadable file, missing index for a region, unknown
/// contig, malformed region, unsorted input, a record without qualities,
/// or a failed write.
SBam2XmlStats ConvertBam(const SBam2XmlOptions& opts, std::ostream& out);
