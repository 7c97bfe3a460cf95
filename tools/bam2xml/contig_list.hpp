// The contig listing of nuvex-bam2xml: for every contig of an alignment
// file's header, its length, the reads that the converter would keep and the
// mean depth of their aligned bases, found in one pass over the file. A
// workflow uses it to pick the contigs worth estimating.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/bam2xml/bam_to_xml.hpp"

/// One contig of the listing.
struct SContigSummary {
    std::string m_Name;           ///< name in the header (@SQ SN)
    uint64_t m_Length = 0;        ///< length in the header (@SQ LN)
    uint64_t m_Reads = 0;         ///< records passing the filters with at least one aligned base
    uint64_t m_AlignedBases = 0;  ///< bases of those records aligned to a position (M, = and X)
    // With a depth ratio only (ListContigs' `maxDepthRatio` above 0):
    uint32_t m_MedianDepth = 0;  ///< median depth over the positions covered at least once
    uint64_t m_LeftOut = 0;      ///< positions deeper than the ratio times the median
    uint64_t m_KeptBases = 0;    ///< aligned bases at the other positions
};

/// Lists every contig of the header of `opts.m_Path` in header order, counting
/// the records that pass the filters of `opts` (flags, mapping quality); the
/// file need not be sorted. `m_Region` and `m_Contig` must be empty. Throws
/// std::runtime_error as ConvertBam for a file that cannot be read. With
/// `maxDepthRatio` above 0 it also applies the abnormal-depth filter of
/// nuvex -max-depth-ratio to each contig's per-position depth (4 bytes per
/// position of the contigs with reads are held until the end).
[[nodiscard]] std::vector<SContigSummary> ListContigs(const SBam2XmlOptions& opts,
                                                      double maxDepthRatio = 0);

/// Writes the listing as tab-separated text: the header line
/// "#contig\tlength\treads\tmean_depth", then one line per contig with the
/// mean depth (aligned bases / length, 0 for length 0) to 3 decimals. With
/// `withFilter` three more columns: median_depth, left_out (positions) and
/// kept_mean_depth (aligned bases at the positions kept / length).
void WriteContigList(const std::vector<SContigSummary>& contigs, std::ostream& out,
                     bool withFilter = false);
