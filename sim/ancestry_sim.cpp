// Back-in-time coalescent with crossover or gene-conversion recombination
// over segments of ancestral material.
//
// Every lineage holds sorted, disjoint segments [l, r) of positions, each
// labelled with the tree node that the segment currently descends from. A
// node's leaf set is the same along all its segments, so a mutation on the
// branch above a node carries exactly that leaf set. Nodes keep only their
// two children; the leaf sets of the nodes that carry mutations are read
// off the node graph at the end (a bitset per node would cost n bits for
// every one of the many nodes of a deep sample). A map of how many lineages
// still carry each position tells when a position has reached its common
// ancestor; such material is dropped.
#include "sim/ancestry_sim.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <stdexcept>

CSimRandom::CSimRandom(uint64_t seed, uint64_t stream) : m_Engine(seed)
{
    if (stream != 0) {
        std::seed_seq seq{uint32_t(seed), uint32_t(seed >> 32), uint32_t(stream),
                          uint32_t(stream >> 32)};
        m_Engine.seed(seq);
    }
}

double CSimRandom::Exponential(double rate)
{
    return -std::log1p(-Uniform()) / rate;
}

uint64_t CSimRandom::Poisson(double mean)
{
    // Inversion by sequential search; means here are small, and large ones
    // are split into pieces whose sum is Poisson with the whole mean.
    uint64_t total = 0;
    while (mean > 30) {
        total += Poisson(30);
        mean -= 30;
    }
    double p = std::exp(-mean), cum = p;
    const double u = Uniform();
    uint64_t k = 0;
    while (u > cum && p > 0) {
        ++k;
        p *= mean / double(k);
        cum += p;
    }
    return total + k;
}

double CSimRandom::Normal()
{
    const double u1 = 1.0 - Uniform();
    const double u2 = Uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

unsigned int SMutation::Count() const
{
    unsigned int c = 0;
    for (uint64_t w : m_Carriers)
        c += static_cast<unsigned int>(__builtin_popcountll(w));
    return c;
}

namespace {

struct SSegment {
    uint32_t m_L, m_R;  ///< positions [m_L, m_R)
    uint32_t m_Node;
};
typedef std::vector<SSegment> TLineage;

class CAncestrySim {
public:
    CAncestrySim(const SAncestryOptions& opts, CSimRandom& rng)
        : m_Opts(opts),
          m_Rng(rng),
          m_Words((opts.m_N + 63) / 64),
          m_MutAt(opts.m_Length, -1),
          m_Hits(opts.m_Length, 0)
    {
    }

    SAncestry Run();

private:
    uint32_t x_NewNode(double time, uint32_t a, uint32_t b);
    void x_Mutate(uint32_t node, uint32_t l, uint32_t r, double t);
    void x_Coalesce(size_t i, size_t j, double t);
    void x_Recombine(double pick);
    void x_GeneConvert(double pick);
    uint64_t x_TractLength();
    /// Total recombination weight of the lineages: the sum of s_Span (crossovers) or of
    /// x_TractWeight (gene conversion) over them.
    double x_TotalWeight() const;
    void x_FillCarriers();
    /// Positions from the first to the last of the lineage's material.
    static uint64_t s_Extent(const TLineage& x) { return x.back().m_R - x.front().m_L; }
    static uint64_t s_Span(const TLineage& x) { return s_Extent(x) - 1; }
    /// Weight of a lineage for gene conversion: the positions a tract can
    /// start on within its material, and the mean number of tracts from
    /// further left that reach its first position.
    double x_TractWeight(const TLineage& x) const
    {
        return double(x.back().m_R - x.front().m_L) + m_Opts.m_TractLength - 1;
    }

    const SAncestryOptions& m_Opts;
    CSimRandom& m_Rng;
    unsigned int m_Words;
    std::vector<double> m_NodeTime;
    std::vector<uint32_t> m_Children;  // two per node from m_N on (the nodes below are leaves)
    std::vector<uint32_t> m_MutNode;   // per mutation of m_Out: the node it falls above
    std::vector<TLineage> m_Lineages;
    uint64_t m_Extent = 0;                 // sum of s_Extent over m_Lineages
    std::map<uint32_t, uint32_t> m_Count;  // piece start -> lineages carrying it
    std::vector<int32_t> m_MutAt;                  // per position: its mutation in m_Out, or -1
    std::vector<uint32_t> m_Hits;                  // per position: mutations that fell on it
    SAncestry m_Out;
};

uint32_t CAncestrySim::x_NewNode(double time, uint32_t a, uint32_t b)
{
    const uint32_t id = static_cast<uint32_t>(m_NodeTime.size());
    m_NodeTime.push_back(time);
    m_Children.push_back(a);
    m_Children.push_back(b);
    return id;
}

void CAncestrySim::x_Mutate(uint32_t node, uint32_t l, uint32_t r, double t)
{
    const double mean = 0.5 * m_Opts.m_Theta * double(r - l) * (t - m_NodeTime[node]);
    for (uint64_t k = m_Rng.Poisson(mean); k > 0; --k) {
        const uint32_t pos = l + static_cast<uint32_t>(m_Rng.Below(r - l));
        if (m_MutAt[pos] >= 0) {
            // A position keeps one mutation. Each of those that fall on it is
            // kept with the same chance: keeping the first would favour the
            // recent branches, which are placed first, and so the variants at
            // low frequency.
            ++m_Out.m_Collisions;
            if (m_Rng.Below(++m_Hits[pos]) == 0)
                m_MutNode[size_t(m_MutAt[pos])] = node;
            continue;
        }
        m_MutAt[pos] = static_cast<int32_t>(m_Out.m_Mutations.size());
        m_Hits[pos] = 1;
        SMutation m;
        m.m_Pos = pos;
        m_Out.m_Mutations.push_back(std::move(m));
        m_MutNode.push_back(node);
    }
}

void CAncestrySim::x_Coalesce(size_t i, size_t j, double t)
{
    const TLineage x = std::move(m_Lineages[i]);
    const TLineage y = std::move(m_Lineages[j]);
    m_Extent -= s_Extent(x) + s_Extent(y);
    const size_t hi = std::max(i, j), lo = std::min(i, j);
    m_Lineages[hi] = std::move(m_Lineages.back());
    m_Lineages.pop_back();
    m_Lineages[lo] = std::move(m_Lineages.back());
    m_Lineages.pop_back();

    TLineage z;
    auto emit = [&z](uint32_t l, uint32_t r, uint32_t node) {
        if (!z.empty() && z.back().m_R == l && z.back().m_Node == node)
            z.back().m_R = r;
        else
            z.push_back(SSegment{l, r, node});
    };

    // Sweep both segment lists by position.
    size_t a = 0, b = 0;
    uint32_t posA = x.empty() ? 0 : x[0].m_L, posB = y.empty() ? 0 : y[0].m_L;
    uint32_t lastU = UINT32_MAX, lastV = UINT32_MAX, lastNode = 0;
    while (a < x.size() || b < y.size()) {
        if (b == y.size() || (a < x.size() && x[a].m_R <= posB)) {
            emit(posA, x[a].m_R, x[a].m_Node);
            if (++a < x.size())
                posA = x[a].m_L;
            continue;
        }
        if (a == x.size() || y[b].m_R <= posA) {
            emit(posB, y[b].m_R, y[b].m_Node);
            if (++b < y.size())
                posB = y[b].m_L;
            continue;
        }
        // The current pieces overlap; pass the part before the overlap through.
        if (posA < posB) {
            emit(posA, posB, x[a].m_Node);
            posA = posB;
        } else if (posB < posA) {
            emit(posB, posA, y[b].m_Node);
            posB = posA;
        }
        const uint32_t l = posA, r = std::min(x[a].m_R, y[b].m_R);
        const uint32_t u = x[a].m_Node, v = y[b].m_Node;
        if (u != lastU || v != lastV) {
            lastNode = x_NewNode(t, u, v);
            lastU = u;
            lastV = v;
        }
        x_Mutate(u, l, r, t);
        x_Mutate(v, l, r, t);
        // One lineage fewer carries [l, r); where only one is left the
        // position has found its ancestor and is dropped.
        auto it = std::prev(m_Count.upper_bound(l));
        if (it->first < l)
            it = m_Count.emplace_hint(std::next(it), l, it->second);
        if (m_Count.find(r) == m_Count.end()) {
            auto p = std::prev(m_Count.upper_bound(r));
            m_Count.emplace_hint(std::next(p), r, p->second);
        }
        for (; it->first < r; ++it) {
            const uint32_t end = std::next(it)->first;
            if (--it->second > 1)
                emit(it->first, end, lastNode);
            else
                m_Out.m_Mrca.push_back(SMrcaPiece{it->first, end, t});
        }
        posA = posB = r;
        if (r == x[a].m_R && ++a < x.size())
            posA = x[a].m_L;
        if (r == y[b].m_R && ++b < y.size())
            posB = y[b].m_L;
        if (a < x.size() && posA < r)
            posA = r;
        if (b < y.size() && posB < r)
            posB = r;
    }
    if (!z.empty()) {
        m_Extent += s_Extent(z);
        m_Lineages.push_back(std::move(z));
    }
}

void CAncestrySim::x_Recombine(double pick)
{
    for (TLineage& x : m_Lineages) {
        const double span = double(s_Span(x));
        if (pick >= span) {
            pick -= span;
            continue;
        }
        const uint32_t cut = x.front().m_L + 1 + static_cast<uint32_t>(pick);
        TLineage right;
        for (size_t s = 0; s < x.size(); ++s) {
            SSegment& seg = x[s];
            if (seg.m_R <= cut)
                continue;
            if (seg.m_L < cut) {
                right.push_back(SSegment{cut, seg.m_R, seg.m_Node});
                seg.m_R = cut;
                right.insert(right.end(), x.begin() + long(s) + 1, x.end());
                x.resize(s + 1);
            } else {
                right.assign(x.begin() + long(s), x.end());
                x.resize(s);
            }
            break;
        }
        ++m_Out.m_Recombinations;
        // The extent lost is the gap between the two parts.
        m_Extent -= right.front().m_L - x.back().m_R;
        m_Lineages.push_back(std::move(right));
        return;
    }
}

uint64_t CAncestrySim::x_TractLength()
{
    // Geometric on 1, 2, ... with mean L: P(length > k) = (1 - 1/L)^k.
    const double L = m_Opts.m_TractLength;
    if (L <= 1)
        return 1;
    const double extra = std::floor(std::log1p(-m_Rng.Uniform()) / std::log1p(-1 / L));
    return 1 + static_cast<uint64_t>(std::min(extra, 4294967296.0));
}

void CAncestrySim::x_GeneConvert(double pick)
{
    size_t i = 0;
    for (; i + 1 < m_Lineages.size(); ++i) {
        const double w = x_TractWeight(m_Lineages[i]);
        if (pick < w)
            break;
        pick -= w;
    }
    TLineage& x = m_Lineages[i];
    const uint32_t first = x.front().m_L, end = x.back().m_R;
    // A tract that starts left of the material and reaches it covers its
    // first position and, the length being memoryless, a geometric stretch
    // from there.
    const uint64_t a = pick < double(end - first) ? first + static_cast<uint64_t>(pick) : first;
    const uint64_t b = std::min<uint64_t>(a + x_TractLength(), end);

    TLineage inside, outside;
    for (const SSegment& seg : x) {
        const uint64_t l = std::max<uint64_t>(seg.m_L, a), r = std::min<uint64_t>(seg.m_R, b);
        if (l >= r) {
            outside.push_back(seg);
            continue;
        }
        if (seg.m_L < l)
            outside.push_back(SSegment{seg.m_L, uint32_t(l), seg.m_Node});
        inside.push_back(SSegment{uint32_t(l), uint32_t(r), seg.m_Node});
        if (r < seg.m_R)
            outside.push_back(SSegment{uint32_t(r), seg.m_R, seg.m_Node});
    }
    if (inside.empty() || outside.empty())
        return;  // the tract moves all or none of the material: no event
    m_Extent += s_Extent(outside) + s_Extent(inside);
    m_Extent -= s_Extent(x);
    x = std::move(outside);
    ++m_Out.m_Recombinations;
    m_Lineages.push_back(std::move(inside));
}

double CAncestrySim::x_TotalWeight() const
{
    const uint64_t k = m_Lineages.size();
    if (m_Opts.m_Model == eRecCrossover)
        return double(m_Extent - k);
    // Every lineage's weight is a whole number when the mean tract length
    // is, and the sum is then exact in any order (below 2^53); otherwise it
    // is summed lineage by lineage, in their order, rounding at each step.
    const double tract = m_Opts.m_TractLength;
    if (tract == std::floor(tract) && tract < 4294967296.0)
        return double(m_Extent + k * (uint64_t(tract) - 1));
    double span = 0;
    for (const TLineage& x : m_Lineages)
        span += x_TractWeight(x);
    return span;
}

void CAncestrySim::x_FillCarriers()
{
    // The leaves below a node, by a walk down the node graph (a node is
    // reached along several paths where recombination split its material,
    // hence the visit marks). Mutations above one node come one after the
    // other, so the last leaf set is reused.
    const unsigned n = m_Opts.m_N;
    std::vector<uint32_t> mark(m_NodeTime.size(), 0);
    std::vector<uint32_t> stack;
    uint32_t walk = 0;
    for (size_t i = 0; i < m_MutNode.size(); ++i) {
        std::vector<uint64_t>& carriers = m_Out.m_Mutations[i].m_Carriers;
        if (i > 0 && m_MutNode[i] == m_MutNode[i - 1]) {
            carriers = m_Out.m_Mutations[i - 1].m_Carriers;
            continue;
        }
        carriers.assign(m_Words, 0);
        ++walk;
        stack.assign(1, m_MutNode[i]);
        mark[m_MutNode[i]] = walk;
        while (!stack.empty()) {
            const uint32_t node = stack.back();
            stack.pop_back();
            if (node < n) {
                carriers[node / 64] |= uint64_t(1) << (node % 64);
                continue;
            }
            for (int c = 0; c < 2; ++c) {
                const uint32_t child = m_Children[2 * size_t(node - n) + size_t(c)];
                if (mark[child] != walk) {
                    mark[child] = walk;
                    stack.push_back(child);
                }
            }
        }
    }
}

SAncestry CAncestrySim::Run()
{
    const unsigned n = m_Opts.m_N;
    const uint32_t L = m_Opts.m_Length;
    m_Out.m_N = n;
    m_Out.m_Length = L;
    m_NodeTime.assign(n, 0.0);
    for (unsigned i = 0; i < n; ++i)
        m_Lineages.push_back(TLineage{SSegment{0, L, i}});
    m_Extent = uint64_t(n) * L;
    m_Count[0] = n;
    m_Count[L] = 0;  // sentinel

    double t = 0;
    while (m_Lineages.size() > 1) {
        const double k = double(m_Lineages.size());
        const bool gc = m_Opts.m_Model == eRecGeneConversion;
        const double span = x_TotalWeight();
        const double coal = 0.5 * k * (k - 1), rec = 0.5 * m_Opts.m_Rho * span;
        t += m_Rng.Exponential(coal + rec);
        const double u = m_Rng.Uniform() * (coal + rec);
        if (u < rec) {
            const double pick = u / (0.5 * m_Opts.m_Rho);
            if (gc)
                x_GeneConvert(std::min(pick, std::nextafter(span, 0.0)));
            else
                x_Recombine(std::min(pick, span - 1));
        } else {
            const size_t i = m_Rng.Below(m_Lineages.size());
            size_t j = m_Rng.Below(m_Lineages.size() - 1);
            if (j >= i)
                ++j;
            x_Coalesce(i, j, t);
        }
    }
    x_FillCarriers();
    std::sort(m_Out.m_Mutations.begin(), m_Out.m_Mutations.end(),
              [](const SMutation& p, const SMutation& q) { return p.m_Pos < q.m_Pos; });
    std::sort(m_Out.m_Mrca.begin(), m_Out.m_Mrca.end(),
              [](const SMrcaPiece& p, const SMrcaPiece& q) { return p.m_L < q.m_L; });
    return std::move(m_Out);
}

}  // namespace

SAncestry SimulateAncestry(const SAncestryOptions& opts, CSimRandom& rng)
{
    if (opts.m_N < 2)
        throw std::invalid_argument("-n must be at least 2");
    if (opts.m_Length < 2)
        throw std::invalid_argument("-L must be at least 2");
    if (!(opts.m_Rho >= 0) || !std::isfinite(opts.m_Rho))
        throw std::invalid_argument("-rho must be a number >= 0");
    if (!(opts.m_Theta >= 0) || !std::isfinite(opts.m_Theta))
        throw std::invalid_argument("-theta must be a number >= 0");
    if (!(opts.m_TractLength >= 1) || !std::isfinite(opts.m_TractLength))
        throw std::invalid_argument("-tract must be a number >= 1");
    CAncestrySim sim(opts, rng);
    return sim.Run();
}
