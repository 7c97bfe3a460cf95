// Two-locus configurations: depth, equality and order, printed form, the
// canonical (stored) form under the site swap, and the count of distinct
// allele relabellings.
#include "twolocus/two_locus_config.hpp"

#include <cstring>
#include <ostream>

// Works on the eight 8-bit counts as plain bytes: sums are widened to unsigned so they cannot wrap
// at 255, and equality and order compare raw memory. Canonical picks the orientation under which
// the table maps store and look up a configuration, while RelabelCount gives the factor GetPrObs
// applies.
unsigned int T2LocusConfig::N() const
{
    unsigned int n = 0;
    for (uint8_t c : m_Counts)
        n += c;
    return n;
}

unsigned int T2LocusConfig::Nmissing() const
{
    return unsigned(m_Counts[e0x]) + m_Counts[e1x] + m_Counts[ex0] + m_Counts[ex1];
}

bool T2LocusConfig::operator==(const T2LocusConfig& o) const
{
    return std::memcmp(m_Counts, o.m_Counts, sizeof m_Counts) == 0;
}

bool T2LocusConfig::operator<(const T2LocusConfig& o) const
{
    return std::memcmp(m_Counts, o.m_Counts, sizeof m_Counts) < 0;
}

T2LocusConfig Make2LocusConfig(unsigned c00, unsigned c01, unsigned c10, unsigned c11, unsigned c0x,
                               unsigned c1x, unsigned cx0, unsigned cx1)
{
    T2LocusConfig cfg;
    const unsigned counts[8] = {c00, c01, c10, c11, c0x, c1x, cx0, cx1};
    // Keeps only the low 8 bits, so a count of 256 would be stored as 0; callers must stay within
    // 255.
    for (int i = 0; i < 8; ++i)
        cfg.m_Counts[i] = static_cast<uint8_t>(counts[i]);
    return cfg;
}

std::ostream& operator<<(std::ostream& out, const T2LocusConfig& cfg)
{
    for (int i = 0; i < 8; ++i) {
        if (i > 0)
            out << '.';
        // Without the cast a uint8_t would print as a character.
        out << unsigned(cfg.m_Counts[i]);
    }
    return out;
}

T2LocusConfig Canonical(const T2LocusConfig& cfg)
{
    const unsigned left = unsigned(cfg[e01]) + cfg[ex0] + cfg[ex1];
    const unsigned right = unsigned(cfg[e10]) + cfg[e0x] + cfg[e1x];
    if (left >= right)
        return cfg;
    T2LocusConfig swapped = cfg;
    swapped[e01] = cfg[e10];
    swapped[e10] = cfg[e01];
    swapped[e0x] = cfg[ex0];
    swapped[ex0] = cfg[e0x];
    swapped[e1x] = cfg[ex1];
    swapped[ex1] = cfg[e1x];
    return swapped;
}

unsigned int RelabelCount(const T2LocusConfig& c)
{
    if (c[e00] == c[e01] && c[e01] == c[e10] && c[e10] == c[e11] && c[e0x] == c[e1x] &&
        c[ex0] == c[ex1])
        return 1;
    const bool secondSite = c[e00] == c[e01] && c[e10] == c[e11] && c[ex0] == c[ex1];
    const bool bothSites =
        c[e00] == c[e11] && c[e01] == c[e10] && c[e0x] == c[e1x] && c[ex0] == c[ex1];
    const bool firstSite = c[e00] == c[e10] && c[e01] == c[e11] && c[e0x] == c[e1x];
    if (secondSite || bothSites || firstSite)
        return 2;
    return 4;
}
