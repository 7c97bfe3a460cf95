// Read pairs, q-scores and sequencing errors, and the reads document.
#include "sim/read_sim.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/settings.hpp"
#include "data/read_xml_writer.hpp"

namespace {

// Turns a simulated ancestry into sequencing reads and writes them as XML. DrawSequences first
// fixes the ancestral and derived letters, and SimulateReads then places fragments, copies each
// chromosome's alleles into two mates and adds errors from the q-scores. The coverage functions
// predict how many positions a pair covers under the same fragment rule, so a wanted depth can be
// turned into a chromosome count. Changing how fragment lengths are rounded or clamped in one
// place therefore means changing it in the other.
const char kBases[4] = {'A', 'C', 'G', 'T'};

}  // namespace

char OtherBase(char b, CSimRandom& rng)
{
    const int from = int(std::find(kBases, kBases + 4, b) - kBases);
    // Steps of 1 to 3 round the four letters never return to the start: from C they reach G, T or
    // A.
    return kBases[(from + 1 + int(rng.Below(3))) % 4];
}

void CheckReadOptions(const SReadOptions& o, uint32_t length)
{
    if (o.m_ReadLen < 1 || o.m_ReadLen > length)
        throw std::invalid_argument("-readlen must lie in 1..L");
    // A fragment longer than the line is cut to it, so short contigs are
    // allowed beside long ones.
    if (!(o.m_Insert >= o.m_ReadLen) || !std::isfinite(o.m_Insert))
        throw std::invalid_argument("-insert must be a number of at least -readlen");
    // The negated comparison also rejects NaN, for which every ordered comparison is false.
    if (!(o.m_InsertSd >= 0) || !std::isfinite(o.m_InsertSd))
        throw std::invalid_argument("-insert-sd must be a number >= 0");
    if (o.m_QMin > o.m_QLow || o.m_QLow > o.m_QHigh || o.m_QHigh > 93)
        throw std::invalid_argument("q-scores need -qmin <= -qlow <= -qhigh <= 93");
    if (!(o.m_QTail >= 0 && o.m_QTail <= 1))
        throw std::invalid_argument("-qtail must lie in [0, 1]");
    // The tail spans m_QMin to m_QLow - 1, so equal bounds would leave it no value to draw.
    if (o.m_QTail > 0 && o.m_QMin == o.m_QLow)
        throw std::invalid_argument("-qtail needs -qmin below -qlow");
    if (!(o.m_QDrop >= 0 && o.m_QDrop <= 93))
        throw std::invalid_argument("-qdrop must lie in [0, 93]");
}

double MeanPairCoverage(const SReadOptions& o, uint32_t length)
{
    const double twoReads = 2.0 * o.m_ReadLen;
    // Fragments of 2 readlen or more cover 2 readlen positions; shorter ones
    // cover their own length (the mates overlap).
    const uint32_t lo = o.m_ReadLen, hi = length;
    // A zero deviation is handled apart because the distribution below divides by it.
    if (o.m_InsertSd == 0) {
        const double f = std::min(std::max(std::round(o.m_Insert), double(lo)), double(hi));
        return std::min(f, twoReads);
    }
    // P(round(X) <= f) for X normal: the normal's distribution at f + 1/2.
    auto below = [&](double x) {
        return 0.5 * std::erfc(-(x - o.m_Insert) / (o.m_InsertSd * std::sqrt(2.0)));
    };
    double shortfall = 0;  // mean of 2 readlen - min(F, 2 readlen)
    for (uint32_t f = lo; f < hi && f < twoReads; ++f) {
        // The shortest length takes all probability beneath it, because shorter draws are raised
        // to the read length.
        const double pLo = f == lo ? 0.0 : below(f - 0.5);
        shortfall += (below(f + 0.5) - pLo) * (twoReads - f);
    }
    // The loop stops before hi, which holds all remaining probability. For 100-base reads on 150
    // positions, every draw from 149.5 up becomes 150 and falls 50 short of 200.
    if (hi < twoReads)  // fragments cut to the line's length
        shortfall += (1 - (hi == lo ? 0.0 : below(hi - 0.5))) * (twoReads - hi);
    return twoReads - shortfall;
}

uint64_t ChromosomesForDepth(double depth, unsigned int pairs, const SReadOptions& o,
                             uint32_t length)
{
    // Depth 20 over 5000 positions with one pair covering 200 needs 20 * 5000 / 200 = 500
    // chromosomes.
    const double chrs = depth * double(length) / (double(pairs) * MeanPairCoverage(o, length));
    // The cap keeps the value within what llround can return.
    return std::max<uint64_t>(2, uint64_t(std::llround(std::min(chrs, 1e18))));
}

SSequences DrawSequences(const SAncestry& anc, CSimRandom& rng)
{
    SSequences s;
    s.m_Ancestral.resize(anc.m_Length);
    for (char& c : s.m_Ancestral)
        c = kBases[rng.Below(4)];
    s.m_MutIndex.assign(anc.m_Length, -1);
    for (size_t i = 0; i < anc.m_Mutations.size(); ++i) {
        const uint32_t pos = anc.m_Mutations[i].m_Pos;
        // Derived letters are appended in mutation order, so one index from m_MutIndex serves both
        // m_Derived and the ancestry's mutations.
        s.m_Derived.push_back(OtherBase(s.m_Ancestral[pos], rng));
        s.m_MutIndex[pos] = int32_t(i);
    }
    return s;
}

SReadSet SimulateReads(const SAncestry& anc, const SSequences& seqs, const SReadOptions& o,
                       CSimRandom& rng, unsigned int first, unsigned int count)
{
    CheckReadOptions(o, anc.m_Length);
    if (first > anc.m_N)
        throw std::invalid_argument("no sampled chromosome " + std::to_string(first));
    // The default count is cut to the chromosomes left; first equal to m_N passes the check above
    // and gives an empty set.
    count = std::min(count, anc.m_N - first);
    const uint32_t L = anc.m_Length;
    SReadSet out;
    out.m_Chrs.resize(count);
    out.m_Depth.assign(L, 0);
    std::vector<bool> mine(L, false);  // positions the current chromosome covers

    auto draw = [&](unsigned chr, uint32_t start, unsigned pair, unsigned mate) {
        SSimRead r;
        r.m_Start = start;
        r.m_Template = "c" + std::to_string(chr - first + 1) + ".p" + std::to_string(pair + 1);
        r.m_Mate = mate;
        r.m_Bases.resize(o.m_ReadLen);
        r.m_Quals.resize(o.m_ReadLen);
        for (unsigned i = 0; i < o.m_ReadLen; ++i) {
            const uint32_t p = start + i;
            const int32_t m = seqs.m_MutIndex[p];
            char b = seqs.m_Ancestral[p];
            if (m >= 0 && anc.m_Mutations[size_t(m)].Carries(chr))
                b = seqs.m_Derived[size_t(m)];
            unsigned lo = o.m_QLow, hi = o.m_QHigh;
            if (o.m_QDrop > 0 && o.m_ReadLen > 1) {
                const unsigned drop =
                    unsigned(std::lround(o.m_QDrop * double(i) / double(o.m_ReadLen - 1)));
                // Raising the bound before subtracting keeps the unsigned result from wrapping.
                // With m_QMin 2, m_QLow 30 and a drop of 29, max(30, 31) - 29 gives 2.
                lo = std::max(lo, o.m_QMin + drop) - drop;
                hi = std::max(hi, o.m_QMin + drop) - drop;
            }
            // A tail that has shrunk to nothing gives way to the usual range.
            const bool tail = rng.Uniform() < o.m_QTail && lo > o.m_QMin;
            const unsigned q = tail ? o.m_QMin + unsigned(rng.Below(lo - o.m_QMin))
                                    : lo + unsigned(rng.Below(hi - lo + 1));
            if (rng.Uniform() < QualToErr(uint16_t(q))) {
                b = OtherBase(b, rng);
                ++out.m_Errors;
            }
            r.m_Bases[i] = b;
            r.m_Quals[i] = q;
        }
        out.m_Bases += o.m_ReadLen;
        ++out.m_Reads;
        return r;
    };

    for (unsigned chr = first; chr < first + count; ++chr) {
        // Coverage by the previous chromosome must be forgotten, or this one would not be added to
        // the depth where they overlap.
        std::fill(mine.begin(), mine.end(), false);
        for (unsigned pair = 0; pair < o.m_PairsPerChr; ++pair) {
            bool placed = false;
            for (int attempt = 0; attempt < 20 && !placed; ++attempt) {
                double f = std::round(o.m_Insert + o.m_InsertSd * rng.Normal());
                // Clamping comes before the conversion to unsigned, since a normal draw can be
                // negative, and it keeps L - frag + 1 at least 1.
                f = std::min(std::max(f, double(o.m_ReadLen)), double(L));
                const uint32_t frag = uint32_t(f);
                const uint32_t start = uint32_t(rng.Below(L - frag + 1));
                // The second mate ends where the fragment ends: start 1000, length 400 and
                // 100-base reads put it at 1300. When the fragment is as short as a read, both
                // mates start together.
                const uint32_t second = start + frag - o.m_ReadLen;
                auto covered = [&](uint32_t p) {
                    return (p >= start && p < start + o.m_ReadLen) ||
                           (p >= second && p < second + o.m_ReadLen);
                };
                if (o.m_MaxDepth > 0) {
                    bool fits = true;
                    // The whole fragment is tested before any depth changes, so a rejected attempt
                    // leaves no trace in the counts. The gap between the mates is ignored, and
                    // positions this chromosome already covers pass even at the cap.
                    for (uint32_t p = start; p < start + frag && fits; ++p)
                        if (covered(p) && !mine[p] && out.m_Depth[p] >= o.m_MaxDepth)
                            fits = false;
                    if (!fits)
                        continue;
                }
                for (uint32_t p = start; p < start + frag; ++p)
                    if (covered(p) && !mine[p]) {
                        // Marking the position at once makes overlapping mates, and later pairs of
                        // the same chromosome, count once in the depth.
                        mine[p] = true;
                        ++out.m_Depth[p];
                    }
                // Bases are drawn only after the placement is accepted, so m_Reads, m_Bases and
                // m_Errors describe kept reads alone.
                out.m_Chrs[chr - first].push_back(draw(chr, start, pair, 1));
                out.m_Chrs[chr - first].push_back(draw(chr, second, pair, 2));
                placed = true;
            }
            // A dropped pair still uses up its number, so read names can skip one.
            if (!placed)
                ++out.m_DroppedPairs;
        }
    }
    return out;
}

void WriteReadsXml(const SReadSet& reads, const std::string& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot open output file '" + path + "'");
    const std::string failure = "error writing '" + path + "'";
    CReadXmlWriter w(file, failure);
    for (const std::vector<SSimRead>& chr : reads.m_Chrs) {
        if (chr.empty())
            continue;
        w.StartChr();
        // Positions are 1-based in the document, as in SAM.
        for (const SSimRead& r : chr)
            w.WriteRead(r.m_Start + 1, r.m_Template + ".r" + std::to_string(r.m_Mate), r.m_Bases,
                        r.m_Quals);
        w.EndChr();
    }
    w.Finish();
    // Closing flushes buffered output, so a late write failure shows only afterwards and the
    // stream is tested after this call.
    file.close();
    if (file.fail())
        throw std::runtime_error(failure);
}

const std::string& ReadsDtdText()
{
    // share/nuvex_r.dtd, built in at configure time.
    static const std::string kText =
#include "nuvex_dtd_text.inc"
        ;
    // The string is built on the first call and lives until the program ends, so callers may keep
    // the reference.
    return kText;
}
