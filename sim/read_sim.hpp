// Metagenomic read pairs for nuvex-sim: each sampled chromosome gives read
// pairs at uniform positions, with q-scores from a configurable distribution
// and base errors at rate 10^(-q/10); written as the XML input of nuvex (with
// its DTD beside it) and a JSON file of the truth.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "sim/ancestry_sim.hpp"

/// Parameters of the read simulation.
struct SReadOptions {
    unsigned int m_PairsPerChr = 1;  ///< read pairs per sampled chromosome
    unsigned int m_ReadLen = 100;    ///< bases per read, >= 1
    double m_Insert = 400;           ///< mean fragment length (read ends included)
    double m_InsertSd = 30;          ///< its standard deviation, >= 0
    unsigned int m_QLow = 30;        ///< usual q-scores are uniform on [m_QLow, m_QHigh]
    unsigned int m_QHigh = 40;
    double m_QTail = 0.05;    ///< share of bases drawn from the low tail instead
    unsigned int m_QMin = 2;  ///< the low tail is uniform on [m_QMin, m_QLow - 1]
    /// q-scores fall along a read: at its last base the usual range and the
    /// top of the low tail lie this much lower (linearly in between, rounded,
    /// never below m_QMin); 0 keeps them flat.
    double m_QDrop = 0;
    unsigned int m_MaxDepth = 0;  ///< cap on chromosomes covering a position (0: none)
};

/// Throws std::invalid_argument naming the first option out of range for a
/// line of `length` positions (a fragment longer than the line is cut to it).
void CheckReadOptions(const SReadOptions& opts, uint32_t length);

/// Mean number of positions one read pair covers on a line of `length`
/// positions (both reads, a position under both counted once): the mean of
/// min(F, 2 readlen) over fragment lengths F = round(N(insert, insert-sd))
/// held within [readlen, length], as SimulateReads draws them. The options
/// must pass CheckReadOptions.
double MeanPairCoverage(const SReadOptions& opts, uint32_t length);

/// Sampled chromosomes, each with `pairs` read pairs, that give a mean depth
/// of `depth` over `length` positions (rounded, at least 2); a chromosome's
/// pairs are counted as if they did not overlap.
uint64_t ChromosomesForDepth(double depth, unsigned int pairs, const SReadOptions& opts,
                             uint32_t length);

/// One simulated read.
struct SSimRead {
    uint32_t m_Start = 0;     ///< 0-based position of the first base (written 1-based)
    std::string m_Template;   ///< the read pair's name, "c<chromosome>.p<pair>" from 1
    unsigned int m_Mate = 1;  ///< 1 or 2; a chromosome's reads come as mate 1, mate 2
    std::string m_Bases;
    std::vector<unsigned int> m_Quals;
};

/// The reads of every sampled chromosome and their summary.
struct SReadSet {
    std::vector<std::vector<SSimRead>> m_Chrs;  ///< per sampled chromosome, in sample order
    uint64_t m_Reads = 0, m_Bases = 0, m_Errors = 0;
    uint64_t m_DroppedPairs = 0;        ///< pairs dropped by the depth cap
    std::vector<unsigned int> m_Depth;  ///< chromosomes covering each position
};

/// The true sequence: a random ancestral base per position and, for each
/// mutation, a different derived base.
struct SSequences {
    std::string m_Ancestral;
    std::vector<char> m_Derived;      ///< per mutation of the ancestry
    std::vector<int32_t> m_MutIndex;  ///< per position: index of its mutation or -1
};

/// One of the three bases (of "ACGT") other than `b`, uniformly.
char OtherBase(char b, CSimRandom& rng);

/// Draws the bases of the ancestral sequence and of every derived allele.
SSequences DrawSequences(const SAncestry& anc, CSimRandom& rng);

/// Simulates the reads of the `count` sampled chromosomes from `first` on
/// (all of them by default), numbered from 1 in the read names. A pair whose
/// fragment would make some position's depth exceed the cap is drawn again,
/// up to 20 times, and then dropped.
SReadSet SimulateReads(const SAncestry& anc, const SSequences& seqs, const SReadOptions& opts,
                       CSimRandom& rng, unsigned int first = 0, unsigned int count = ~0u);

/// Writes the reads as the XML input of nuvex (with the DOCTYPE line naming
/// "nuvex_r.dtd"), each read's start as a 1-based position; chromosomes
/// without reads are left out. Throws
/// std::runtime_error when the file cannot be written.
void WriteReadsXml(const SReadSet& reads, const std::string& path);

/// The text of the DTD that the XML input names.
const std::string& ReadsDtdText();
