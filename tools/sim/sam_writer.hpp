// Writes simulated read pairs of one sample as SAM or BAM with htslib: a
// header naming every contig and the sample's read group, then each contig's
// records in position order; a BAM file is indexed when it is closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/read_sim.hpp"

struct sam_hdr_t;
struct htsFile;
struct bam1_t;

class CSamWriter {
public:
    /// Creates `path` (BAM when `bam`, else SAM) and writes its header: @HD
    /// sorted by coordinate, one @SQ per contig (name, length), an @RG whose ID
    /// and SM are `sample`, and an @PG with the command line. Throws
    /// std::runtime_error naming the file when it cannot be written.
    CSamWriter(const std::string& path, bool bam,
               const std::vector<std::pair<std::string, uint32_t>>& contigs,
               const std::string& sample, const std::string& command);
    ~CSamWriter();
    CSamWriter(const CSamWriter&) = delete;
    CSamWriter& operator=(const CSamWriter&) = delete;

    /// Writes the reads of contig `tid` (the header's order; contigs in
    /// ascending order). Each chromosome's reads come as mate 1, mate 2 of
    /// each pair; a pair becomes the template "<contig>.<template>" with
    /// flags 99 and 147, mapping quality 60 and an all-match CIGAR. Records
    /// are sorted by position. Throws std::runtime_error on a write failure.
    void WriteContig(int tid, const SReadSet& reads);

    /// Closes the file and, for BAM, writes its index (<path>.bai); nothing
    /// when already closed. Throws std::runtime_error when either fails.
    void Close();

private:
    void x_Fail(const std::string& what) const;

    std::string m_Path;
    bool m_Bam;
    std::string m_Sample;
    std::vector<std::string> m_ContigNames;
    htsFile* m_File = nullptr;
    sam_hdr_t* m_Header = nullptr;
    bam1_t* m_Record = nullptr;
};
