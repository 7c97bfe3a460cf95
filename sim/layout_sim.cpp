// Samples drawn on a given read layout.
#include "sim/layout_sim.hpp"

#include <algorithm>

#include "common/nuvex_assert.hpp"
#include "common/settings.hpp"
#include "sim/read_sim.hpp"

namespace {

// Redraws the bases of an existing assembly from simulated haplotypes while its reads keep their
// place, length and q-scores. The constructor decides which chromosomes touch the line and numbers
// those consecutively from 0. Draw simulates a sample of that size, gives it sequences, and copies
// the layout read by read, replacing called bases on the line. The layout is left unchanged, so
// repeated calls differ only through the state of the generator.
const char kLetters[4] = {'A', 'C', 'G', 'T'};

ENuc s_Nuc(char letter)
{
    // The index in kLetters becomes the enum value, so the array must keep the order of the first
    // four ENuc values.
    return ENuc(std::find(kLetters, kLetters + 4, letter) - kLetters);
}

}  // namespace

CLayoutSim::CLayoutSim(const CAssm& layout, uint32_t first, uint32_t last)
    : m_Layout(layout),
      m_First(first),
      m_Length(last - first + 1)
{
    NUVEX_ASSERT(last >= first);
    for (const auto& chr : layout.m_Chrs) {
        // A read overlaps the line when its first base, or the line's first
        // position, lies in the other's span (offsets from the line's start,
        // so that positions modulo 2^32 compare as on the line).
        bool onLine = false;
        for (const CRead& read : chr->m_Reads) {
            const uint32_t offset = read.m_Start - m_First;
            const uint32_t len = uint32_t(read.m_Bases.size());
            // With a line from 100 and a 10-base read at 95, the first offset wraps to a huge
            // value, but 100 - 95 = 5 is below 10, so the read counts.
            if (len > 0 && (offset < m_Length || uint32_t(m_First - read.m_Start) < len)) {
                onLine = true;
                break;
            }
        }
        m_Sample.push_back(onLine ? int32_t(m_Sampled++) : -1);
    }
}

unsigned int CLayoutSim::SampleSize() const
{
    return std::max(2u, m_Sampled);
}

CAssm CLayoutSim::Draw(SAncestryOptions opts, CSimRandom& rng) const
{
    opts.m_N = SampleSize();
    // A line of one position is simulated as two; the second is never read, since offsets from
    // m_Length on are skipped.
    opts.m_Length = std::max<uint32_t>(2, m_Length);
    const SAncestry anc = SimulateAncestry(opts, rng);
    const SSequences seqs = DrawSequences(anc, rng);

    CAssm out;
    for (size_t c = 0; c < m_Layout.m_Chrs.size(); ++c) {
        auto chr = std::make_unique<CChr>();
        const int32_t sample = m_Sample[c];
        for (CRead read : m_Layout.m_Chrs[c]->m_Reads) {
            read.m_Chr = nullptr;
            for (size_t i = 0; sample >= 0 && i < read.m_Bases.size(); ++i) {
                const uint32_t offset = read.m_Start + uint32_t(i) - m_First;
                ENuc& base = read.m_Bases[i];
                // Bases left of the line wrap to large offsets, so this one test covers both
                // sides.
                if (offset >= m_Length || base > eT)
                    continue;
                const int32_t m = seqs.m_MutIndex[offset];
                char letter = seqs.m_Ancestral[offset];
                if (m >= 0 && anc.m_Mutations[size_t(m)].Carries(unsigned(sample)))
                    letter = seqs.m_Derived[size_t(m)];
                if (rng.Uniform() < QualToErr(read.m_Quals[i]))
                    letter = OtherBase(letter, rng);
                base = s_Nuc(letter);
            }
            chr->AddRead(read);
        }
        if (!chr->m_Reads.empty())
            out.m_Chrs.push_back(std::move(chr));
    }
    out.SortChrs();
    return out;
}
