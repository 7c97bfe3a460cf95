// Back-in-time simulation of the two-site coalescent with recombination.
#include "tools/lktable/two_locus_genealogy.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

// Traces the ancestry of a sample back from time 0 until both sites have found their common
// ancestor. Simulate draws one event after another on the working list m_Lineages: a recombination
// splits a lineage in two, a coalescence merges two and closes the tree branches that end there.
// It also gathers the two statistics from which LogDensity later computes the density at any rho
// without a new simulation. The working list is kept between calls, so one object serves one
// Simulate call at a time.
double STwoLocusGenealogy::LogDensity(double rho) const
{
    // Handled apart because 0 * log(0) would give NaN: without recombination the factor is 1, so
    // its log is 0, and with any event the genealogy is impossible.
    if (rho <= 0)
        return m_Recombinations == 0 ? 0.0 : -std::numeric_limits<double>::infinity();
    // With 2 recombinations, rho = 4 and m_BothLength = 3 this is 2 ln 2 - 6, about -4.61.
    return m_Recombinations * std::log(rho / 2) - rho * m_BothLength / 2;
}

double CRandom::Exponential(double rate)
{
    // Inverts the distribution function; Uniform() stays below 1, so the logarithm is finite.
    return -std::log1p(-Uniform()) / rate;
}

CTwoLocusCoalescent::CTwoLocusCoalescent(unsigned int n) : m_N(n)
{
    // The upper bound is the four 64-bit words of TLeafSet; a sample of one would have nothing to
    // coalesce.
    if (n < 2 || n > 256)
        throw std::invalid_argument("sample size must lie in 2..256");
    // For n = 70 this fills word 0 and the low 6 bits of word 1; the other bits stay 0, as in
    // every lineage's set, so whole words can be compared.
    for (unsigned int i = 0; i < n; ++i)
        m_All[i / 64] |= uint64_t(1) << (i % 64);
}

static bool s_Equal(const TLeafSet& a, const TLeafSet& b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

static TLeafSet s_Union(const TLeafSet& a, const TLeafSet& b)
{
    return TLeafSet{a[0] | b[0], a[1] | b[1], a[2] | b[2], a[3] | b[3]};
}

void CTwoLocusCoalescent::Simulate(double rho, CRandom& rng, STwoLocusGenealogy& out)
{
    out.m_TreeA.clear();
    out.m_TreeB.clear();
    out.m_LengthA = out.m_LengthB = 0;
    out.m_Recombinations = 0;
    out.m_BothLength = 0;

    m_Lineages.assign(m_N, SLineage());
    for (unsigned int i = 0; i < m_N; ++i) {
        SLineage& l = m_Lineages[i];
        l.m_HasA = l.m_HasB = true;
        l.m_LeavesA[i / 64] |= uint64_t(1) << (i % 64);
        l.m_LeavesB = l.m_LeavesA;
    }

    // Runs for both lineages of a coalescence, so the root gets no branch and n leaves give 2n-2.
    auto addBranch = [](std::vector<SBranch>& tree, double& total, const TLeafSet& leaves,
                        double length) {
        SBranch b;
        b.m_Leaves = leaves;
        b.m_Count = LeafCount(leaves);
        b.m_Length = length;
        tree.push_back(b);
        total += length;
    };

    double t = 0;
    while (!m_Lineages.empty()) {
        const size_t k = m_Lineages.size();
        size_t both = 0;
        for (const SLineage& l : m_Lineages)
            both += (l.m_HasA && l.m_HasB);
        // With k = 4, both = 3 and rho = 2 the rates are 6 and 3, so the mean wait is 1/9.
        const double coalRate = 0.5 * double(k) * double(k - 1);
        const double recRate = 0.5 * rho * double(both);
        const double total = coalRate + recRate;
        // A single lineage always carries one site that has found its
        // ancestor; it cannot stay, so k >= 2 here.
        const double dt = rng.Exponential(total);
        t += dt;
        out.m_BothLength += double(both) * dt;

        // If recRate is 0 the strict comparison cannot hold, so Below is not called with 0.
        if (rng.Uniform() * total < recRate) {
            // Split the chosen doubly ancestral lineage into its two sites.
            size_t pick = rng.Below(both);
            for (size_t i = 0; i < k; ++i) {
                SLineage& l = m_Lineages[i];
                if (!(l.m_HasA && l.m_HasB))
                    continue;
                if (pick-- != 0)
                    continue;
                // Both halves keep their leaves and start times, as a recombination ends no
                // branch. The copy is taken before push_back, which may move the vector and
                // invalidate l.
                SLineage right = l;
                right.m_HasA = false;
                l.m_HasB = false;
                m_Lineages.push_back(right);
                break;
            }
            ++out.m_Recombinations;
            continue;
        }

        size_t i = rng.Below(k);
        // Drawing from k - 1 and stepping over i gives a distinct partner with equal chances: for
        // k = 5 and i = 2, draws 0..3 become 0, 1, 3, 4.
        size_t j = rng.Below(k - 1);
        if (j >= i)
            ++j;
        // x is a copy that grows into the child; y refers into the vector and may be read only
        // until the removal below.
        SLineage x = m_Lineages[i];
        const SLineage& y = m_Lineages[j];
        // Only when both carry the site does its tree gain a node; material found in y alone moves
        // over with its old start time, so its branch goes on.
        if (x.m_HasA && y.m_HasA) {
            addBranch(out.m_TreeA, out.m_LengthA, x.m_LeavesA, t - x.m_StartA);
            addBranch(out.m_TreeA, out.m_LengthA, y.m_LeavesA, t - y.m_StartA);
            x.m_LeavesA = s_Union(x.m_LeavesA, y.m_LeavesA);
            x.m_StartA = t;
            if (s_Equal(x.m_LeavesA, m_All))
                x.m_HasA = false;  // the first site's tree is complete
        } else if (y.m_HasA) {
            x.m_HasA = true;
            x.m_LeavesA = y.m_LeavesA;
            x.m_StartA = y.m_StartA;
        }
        if (x.m_HasB && y.m_HasB) {
            addBranch(out.m_TreeB, out.m_LengthB, x.m_LeavesB, t - x.m_StartB);
            addBranch(out.m_TreeB, out.m_LengthB, y.m_LeavesB, t - y.m_StartB);
            x.m_LeavesB = s_Union(x.m_LeavesB, y.m_LeavesB);
            x.m_StartB = t;
            if (s_Equal(x.m_LeavesB, m_All))
                x.m_HasB = false;
        } else if (y.m_HasB) {
            x.m_HasB = true;
            x.m_LeavesB = y.m_LeavesB;
            x.m_StartB = y.m_StartB;
        }
        // Remove both parents (the higher index first), add the child if it
        // still carries anything.
        const size_t hi = i > j ? i : j, lo = i > j ? j : i;
        // Removing the lower one first could move the lineage at hi into slot lo, and the second
        // step would then miss it.
        m_Lineages[hi] = m_Lineages.back();
        m_Lineages.pop_back();
        m_Lineages[lo] = m_Lineages.back();
        m_Lineages.pop_back();
        if (x.m_HasA || x.m_HasB)
            m_Lineages.push_back(x);
    }
}
