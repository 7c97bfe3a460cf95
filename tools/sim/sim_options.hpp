// The settings of one nuvex-sim run, read once from the command line: the
// contigs (each with its own length, rates and sample size), the number of
// samples, the read model, the output format and folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/ancestry_sim.hpp"
#include "sim/read_sim.hpp"

/// What nuvex-sim writes.
enum ESimFormat {
    eSimXml,  ///< nuvex's XML input, one document per sample and contig
    eSimSam,  ///< one SAM file per sample holding every contig
    eSimBam   ///< one sorted, indexed BAM file per sample holding every contig
};

/// One simulated contig.
struct SSimContig {
    std::string m_Name;           ///< "contig1", ...; with genomes "genome1_contig1", ...
    std::string m_Genome;         ///< "genome1", ...; empty without -genomes
    SAncestryOptions m_Ancestry;  ///< m_N is the chromosomes of each sample
    unsigned int m_Pairs = 1;     ///< read pairs per sampled chromosome
};

/// Every setting of a run.
struct SSimOptions {
    std::vector<SSimContig> m_Contigs;  ///< at least one
    unsigned int m_Samples = 1;         ///< samples drawn from the same population
    unsigned int m_Genomes = 0;         ///< genomes the contigs are split into (0: none)
    /// Share of each sample's chromosomes that gives reads, in (0, 1]: empty
    /// (all), one per sample, or with genomes one per genome and sample
    /// (genome-major: genome1 in sample1, genome1 in sample2, ...).
    std::vector<double> m_SampleShare;
    SReadOptions m_Reads;  ///< m_PairsPerChr is taken from each contig
    ESimFormat m_Format = eSimXml;
    uint64_t m_Seed = 1;
    std::string m_OutDir;
    std::string m_Command;   ///< the command line as given, for the truth and the SAM header
    bool m_Help = false;     ///< -h, -help or --help: print the usage and stop
    bool m_Version = false;  ///< -version or --version: print the version and stop

    /// One contig and one sample: the XML output keeps the names reads.xml and truth.json.
    bool IsSingle() const { return m_Contigs.size() == 1 && m_Samples == 1; }
};

/// Name of sample s (from 0): "sample1", "sample2", ...
std::string SampleName(unsigned int s);

/// The chromosomes of contig `c` that sample `s` (both from 0) takes reads
/// from: its chromosomes times its share (-sample-share), rounded, at least 2.
unsigned int SampleChromosomes(const SSimOptions& opts, size_t c, unsigned int s);

/// Reads argv[1 .. argc-1]. Throws std::invalid_argument naming the
/// offending option or value.
SSimOptions ParseSimCommandLine(int argc, const char* const* argv);

/// The usage text.
extern const char* const kSimUsage;
