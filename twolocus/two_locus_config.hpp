// Two-locus configurations: how many sampled chromosomes show each
// combination of alleles at two sites, with separate counts for chromosomes
// seen at one site only; their symmetries, canonical storage form and hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>

/// Category of one chromosome's observation at a site pair: allele at the
/// first site, allele at the second site, x = not observed there.
enum E2LocusCat { e00 = 0, e01 = 1, e10 = 2, e11 = 3, e0x = 4, e1x = 5, ex0 = 6, ex1 = 7 };

/// Eight unsigned 8-bit counts indexed by E2LocusCat, nothing else.
/// Zero-initialised, copied and compared as eight bytes.
struct T2LocusConfig {
    uint8_t m_Counts[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    uint8_t& operator[](E2LocusCat c) { return m_Counts[c]; }
    uint8_t operator[](E2LocusCat c) const { return m_Counts[c]; }

    /// Depth: the sum of all eight counts.
    unsigned int N() const;
    /// Sum of the four partial counts (e0x, e1x, ex0, ex1); 0 for a complete configuration.
    unsigned int Nmissing() const;

    bool operator==(const T2LocusConfig& o) const;
    bool operator!=(const T2LocusConfig& o) const { return !(*this == o); }
    /// Byte-wise unsigned order, e00 first (the order of a pair's configurations).
    bool operator<(const T2LocusConfig& o) const;
};

/// The eight counts as one number, their bytes in memory order: the key of
/// the configuration tables (0 only for the configuration of depth 0).
inline uint64_t RawKey(const T2LocusConfig& cfg)
{
    uint64_t key;
    std::memcpy(&key, cfg.m_Counts, sizeof key);
    return key;
}

/// Builds a configuration from its eight counts in category order.
T2LocusConfig Make2LocusConfig(unsigned c00, unsigned c01, unsigned c10, unsigned c11,
                               unsigned c0x = 0, unsigned c1x = 0, unsigned cx0 = 0,
                               unsigned cx1 = 0);

/// Prints the counts as "49.0.1.0.0.0.0.0".
std::ostream& operator<<(std::ostream& out, const T2LocusConfig& cfg);

/// The site-swapped configuration when e01+ex0+ex1 < e10+e0x+e1x, else cfg.
T2LocusConfig Canonical(const T2LocusConfig& cfg);

/// Number of distinct configurations among cfg and its three relabellings: 1, 2 or 4.
unsigned int RelabelCount(const T2LocusConfig& cfg);

/// FNV-1a variant over the eight (sign-extended) bytes; the hash of the
/// configuration maps.
struct S2LocusConfigHash {
    size_t operator()(const T2LocusConfig& cfg) const
    {
        uint64_t h = 0x811c9dc5u;
        for (int i = 0; i < 8; ++i) {
            h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(cfg.m_Counts[i])));
            h *= 0x01000193u;
        }
        return static_cast<size_t>(h);
    }
};
