// Monte Carlo estimate of the two-locus sampling distribution over a rho grid.
//
// For each simulated genealogy the probability of every configuration is
// exact: at most one mutation per site, so a site is monomorphic with
// probability e^(-theta T / 2) (T its tree's total length) and otherwise
// mutated on branch i with probability proportional to the branch's length;
// the derived allele is labelled 1 or 0 with probability 1/2 each. A pair of
// branches (i of the first tree, j of the second) gives the derived counts
// (|S_i|, |S_j|, |S_i & S_j|). Summing over the configurations of one orbit
// (relabellings and the site swap) makes the labelling average implicit.
//
// The genealogies are drawn at a few simulation rhos (a mixture with fixed
// shares) and each one is weighted to every grid rho by the ratio of its
// density there to the mixture density; the density depends on rho only
// through the number R of recombinations and the time B spent by lineages
// carrying both sites. The same genealogies serve every grid point, so every
// curve is smooth in rho. The estimate is self-normalised, so the orbit
// probabilities sum to exactly 1 at each grid point.
#include "tools/lktable/lk_table_builder.hpp"

#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/parallel.hpp"
#include "twolocus/log_math.hpp"

namespace {

/// Genealogies per block; a block's random stream depends on the seed and the
/// block index only.
constexpr uint64_t kBlock = 512;
/// Blocks per chunk: each chunk is summed on its own and the chunks in
/// order, so the sums do not depend on which thread ran which chunk.
constexpr uint64_t kChunkBlocks = 16;
/// Ratio of neighbouring simulation rhos. Close enough that the importance
/// weights between two of them stay well behaved (effective sample size of
/// at least a few tenths of the reps at every grid point for n <= 50).
constexpr double kSimRhoRatio = 1.6;
/// The smallest non-zero simulation rho: below it a genealogy rarely
/// recombines, and the simulations at 0 and at this rho cover the range.
constexpr double kLowestSimRho = 0.4;

const uint32_t kNoOrbit = std::numeric_limits<uint32_t>::max();

}  // namespace

void CheckLkTableOptions(const SLkTableOptions& o)
{
    if (o.m_N < 2 || o.m_N > 255)
        throw std::invalid_argument("-n must lie in 2..255, not " + std::to_string(o.m_N));
    if (!(o.m_Theta > 0 && o.m_Theta <= 1))
        throw std::invalid_argument("-theta must lie in (0, 1], not " + std::to_string(o.m_Theta));
    if (!(o.m_RhoMax > 0 && std::isfinite(o.m_RhoMax)))
        throw std::invalid_argument("-rhomax must be a positive number");
    if (o.m_Points < 2)
        throw std::invalid_argument("-npts must be at least 2");
    if (!o.m_Grid.empty()) {
        if (o.m_Grid.size() < 2 || o.m_Grid[0] != 0)
            throw std::invalid_argument("-grid must start at 0 and hold at least 2 values");
        for (size_t k = 1; k < o.m_Grid.size(); ++k)
            if (!(o.m_Grid[k] > o.m_Grid[k - 1]) || !std::isfinite(o.m_Grid[k]))
                throw std::invalid_argument("-grid values must rise");
    }
    if (o.m_Reps < 1)
        throw std::invalid_argument("-reps must be at least 1");
    if (o.m_Threads < 1 || o.m_Threads > 256)
        throw std::invalid_argument("-threads must lie in 1..256");
}

std::vector<double> FineRhoGrid(double rhoMax)
{
    // Values to 4 significant digits, so that they print exactly.
    auto round4 = [](double r) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4g", r);
        return std::strtod(buf, nullptr);
    };
    std::vector<double> grid;
    for (int i = 0; i <= 10 && 0.05 * i < rhoMax; ++i)
        grid.push_back(round4(0.05 * i));
    for (double r = 0.55; r < rhoMax * (1 - 1e-9); r = grid.back() * 1.1)
        grid.push_back(round4(r));
    // The last step may be short; it ends the grid at rhoMax exactly.
    if (grid.size() > 2 && rhoMax - grid.back() < 0.05 * grid.back())
        grid.pop_back();
    grid.push_back(rhoMax);
    return grid;
}

bool IsEvenGrid(const std::vector<double>& grid)
{
    const size_t K = grid.size();
    if (K < 2)
        return false;
    for (size_t i = 0; i < K; ++i)
        if (grid[i] != (i + 1 == K ? grid.back() : double(i) * grid.back() / double(K - 1)))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// CConfigOrbits

CConfigOrbits::CConfigOrbits(unsigned int n) : m_N(n)
{
    if (n < 2 || n > 255)
        throw std::invalid_argument("sample size must lie in 2..255");
    const size_t side = n + 1;
    m_OfKey.assign(side * side * side, kNoOrbit);
    auto key = [&](const std::array<unsigned, 4>& c) {
        return ((c[2] + c[3]) * side + (c[1] + c[3])) * side + c[3];
    };
    std::array<std::array<unsigned, 4>, 8> images;
    for (unsigned c00 = 0; c00 <= n; ++c00)
        for (unsigned c01 = 0; c00 + c01 <= n; ++c01)
            for (unsigned c10 = 0; c00 + c01 + c10 <= n; ++c10) {
                const unsigned c11 = n - c00 - c01 - c10;
                const std::array<unsigned, 4> c{c00, c01, c10, c11};
                images[0] = c;
                images[1] = {c[2], c[3], c[0], c[1]};  // relabel the first site
                images[2] = {c[1], c[0], c[3], c[2]};  // relabel the second site
                images[3] = {c[3], c[2], c[1], c[0]};  // relabel both
                for (int t = 0; t < 4; ++t)            // and each one site-swapped
                    images[4 + t] = {images[t][0], images[t][2], images[t][1], images[t][3]};
                std::sort(images.begin(), images.end());
                const size_t canon = key(images[0]);
                if (m_OfKey[canon] == kNoOrbit) {
                    m_OfKey[canon] = static_cast<uint32_t>(m_Size.size());
                    m_Size.push_back(static_cast<unsigned>(
                        std::unique(images.begin(), images.end()) - images.begin()));
                }
                m_OfKey[key(c)] = m_OfKey[canon];
            }

    std::vector<bool> listed(m_Size.size(), false);
    for (unsigned b = 1; b <= n / 2; ++b)
        for (unsigned a = 0; a <= b; ++a) {
            const unsigned lo = a + b > n ? a + b - n : 0;
            for (unsigned e = std::min(a, b) + 1; e-- > lo;) {
                const uint32_t orbit = OfKey(a, b, e);
                if (listed[orbit])
                    continue;
                listed[orbit] = true;
                m_Reps.push_back(SRep{{n - a - b + e, b - e, a - e, e}, orbit});
            }
        }
}

uint32_t CConfigOrbits::Of(unsigned c00, unsigned c01, unsigned c10, unsigned c11) const
{
    (void)c00;
    return OfKey(c10 + c11, c01 + c11, c11);
}

// ---------------------------------------------------------------------------
// CLkTableBuilder

struct CLkTableBuilder::SAccumulator {
    std::vector<double> m_Mass;     ///< [orbit * K + g]: weighted orbit probabilities
    std::vector<double> m_Weight;   ///< [g]: sum of weights
    std::vector<double> m_Weight2;  ///< [g]: sum of squared weights
};

CLkTableBuilder::CLkTableBuilder(const SLkTableOptions& opts)
    : m_Opts((CheckLkTableOptions(opts), opts)),
      m_Orbits(opts.m_N)
{
    if (m_Opts.m_Grid.empty()) {
        const unsigned K = m_Opts.m_Points;
        m_Grid.resize(K);
        for (unsigned i = 0; i < K; ++i)
            m_Grid[i] = i + 1 == K ? m_Opts.m_RhoMax : i * m_Opts.m_RhoMax / (K - 1);
    } else {
        m_Grid = m_Opts.m_Grid;
        m_Opts.m_RhoMax = m_Grid.back();
        m_Opts.m_Points = unsigned(m_Grid.size());
    }

    std::vector<double> ladder;
    for (double r = m_Opts.m_RhoMax; r >= kLowestSimRho; r /= kSimRhoRatio)
        ladder.push_back(r);
    if (ladder.empty())
        ladder.push_back(m_Opts.m_RhoMax);
    m_SimRho.push_back(0);
    m_SimRho.insert(m_SimRho.end(), ladder.rbegin(), ladder.rend());
}

namespace {

/// Tree B of a genealogy laid out for the inner loop: leaf words, the offset
/// of each branch's leaf count in the orbit index and its mutation
/// probability, each contiguous.
struct STreeBScratch {
    std::vector<uint64_t> m_Leaves;  ///< W words per branch
    std::vector<uint32_t> m_Offset;  ///< leaf count times (n + 1)
    std::vector<double> m_P;         ///< probability that the site's mutation is on the branch
};

/// Per-genealogy work: the exact orbit probabilities given the genealogy,
/// gathered in a scratch vector with the list of orbits touched (each once).
/// Inlined into one plain and one popcnt-instruction copy below.
template <unsigned W>
inline __attribute__((always_inline)) void s_OrbitMassesBody(
    const STwoLocusGenealogy& g, double theta, const CConfigOrbits& orbits,
    std::vector<double>& mass, std::vector<uint32_t>& touched, STreeBScratch& b)
{
    const double noneA = std::exp(-0.5 * theta * g.m_LengthA);
    const double noneB = std::exp(-0.5 * theta * g.m_LengthB);
    const double perA = -std::expm1(-0.5 * theta * g.m_LengthA) / g.m_LengthA;
    const double perB = -std::expm1(-0.5 * theta * g.m_LengthB) / g.m_LengthB;

    // An orbit joins the list when first touched; the append is written
    // without a branch, which first touches make unpredictable.
    touched.resize((g.m_TreeA.size() + 1) * (g.m_TreeB.size() + 1));
    uint32_t* const list = touched.data();
    size_t count = 0;
    double* const m = mass.data();
    auto add = [&](uint32_t orbit, double p) {
        list[count] = orbit;
        count += m[orbit] == 0;
        m[orbit] += p;
    };

    const unsigned side = orbits.N() + 1;
    const size_t nb = g.m_TreeB.size();
    b.m_Leaves.resize(nb * W);
    b.m_Offset.resize(nb);
    b.m_P.resize(nb);
    for (size_t j = 0; j < nb; ++j) {
        const SBranch& y = g.m_TreeB[j];
        for (unsigned w = 0; w < W; ++w)
            b.m_Leaves[j * W + w] = y.m_Leaves[w];
        b.m_Offset[j] = y.m_Count * side;
        b.m_P[j] = perB * y.m_Length;
    }
    // Orbits of keys (a, b, e) lie at &OfKey(a, 0, 0)[b (n + 1) + e].
    const uint32_t* const ofKey = &orbits.OfKey(0, 0, 0);
    const uint64_t* const leavesB = b.m_Leaves.data();
    const uint32_t* const offsetB = b.m_Offset.data();
    const double* const probB = b.m_P.data();

    for (const SBranch& x : g.m_TreeA) {
        const double pA = perA * x.m_Length;
        const uint32_t* const row = ofKey + size_t(x.m_Count) * side * side;
        for (size_t j = 0; j < nb; ++j) {
            unsigned e = 0;
            for (unsigned w = 0; w < W; ++w)
                e +=
                    static_cast<unsigned>(__builtin_popcountll(x.m_Leaves[w] & leavesB[j * W + w]));
            add(row[offsetB[j] + e], pA * probB[j]);
        }
        add(row[0], pA * noneB);
    }
    for (size_t j = 0; j < nb; ++j)
        add(ofKey[offsetB[j] * side], noneA * probB[j]);
    add(ofKey[0], noneA * noneB);
    touched.resize(count);
}

template <unsigned W>
void s_OrbitMasses(const STwoLocusGenealogy& g, double theta, const CConfigOrbits& orbits,
                   std::vector<double>& mass, std::vector<uint32_t>& touched, STreeBScratch& b)
{
    s_OrbitMassesBody<W>(g, theta, orbits, mass, touched, b);
}

#if defined(__x86_64__) || defined(__i386__)
/// The same with the processor's popcnt instruction, which the baseline
/// instruction set lacks (it counts the shared leaves of every branch pair).
template <unsigned W>
__attribute__((target("popcnt"))) void s_OrbitMassesPopcnt(
    const STwoLocusGenealogy& g, double theta, const CConfigOrbits& orbits,
    std::vector<double>& mass, std::vector<uint32_t>& touched, STreeBScratch& b)
{
    s_OrbitMassesBody<W>(g, theta, orbits, mass, touched, b);
}
const bool s_HavePopcnt = __builtin_cpu_supports("popcnt");
#define NUVEX_ORBIT_MASSES(W) (s_HavePopcnt ? s_OrbitMassesPopcnt<W> : s_OrbitMasses<W>)
#else
#define NUVEX_ORBIT_MASSES(W) s_OrbitMasses<W>
#endif

}  // namespace

void CLkTableBuilder::x_RunChunk(uint64_t chunk, SAccumulator& acc,
                                 std::atomic<uint64_t>& done) const
{
    const unsigned K = m_Opts.m_Points;
    const size_t S = m_SimRho.size();
    const unsigned n = m_Opts.m_N;
    const unsigned words = (n + 63) / 64;
    const uint64_t blocks = (m_Opts.m_Reps + kBlock - 1) / kBlock;

    std::fill(acc.m_Mass.begin(), acc.m_Mass.end(), 0.0);
    std::fill(acc.m_Weight.begin(), acc.m_Weight.end(), 0.0);
    std::fill(acc.m_Weight2.begin(), acc.m_Weight2.end(), 0.0);
    CTwoLocusCoalescent coal(n);
    STwoLocusGenealogy g;
    std::vector<double> mass(m_Orbits.Count(), 0.0), weight(K);
    std::vector<uint32_t> touched;
    STreeBScratch pB;

    const uint64_t lastBlock = std::min(blocks, (chunk + 1) * kChunkBlocks);
    for (uint64_t b = chunk * kChunkBlocks; b < lastBlock; ++b) {
        std::seed_seq seq{uint32_t(m_Opts.m_Seed), uint32_t(m_Opts.m_Seed >> 32), uint32_t(b),
                          uint32_t(b >> 32)};
        CRandom rng(seq);
        const uint64_t end = std::min(m_Opts.m_Reps, (b + 1) * kBlock);
        for (uint64_t i = b * kBlock; i < end; ++i) {
            coal.Simulate(m_SimRho[i % S], rng, g);

            // Mixture density of the genealogy; every simulation rho has the
            // same share up to rounding of the rep count, which the exact
            // shares below take into account.
            double logMix = -std::numeric_limits<double>::infinity();
            for (size_t s = 0; s < S; ++s) {
                const uint64_t share = m_Opts.m_Reps / S + (s < m_Opts.m_Reps % S ? 1 : 0);
                if (share == 0)
                    continue;
                logMix = LogAdd(logMix, std::log(double(share) / double(m_Opts.m_Reps)) +
                                            g.LogDensity(m_SimRho[s]));
            }
            for (unsigned k = 0; k < K; ++k) {
                const double w = std::exp(g.LogDensity(m_Grid[k]) - logMix);
                weight[k] = w;
                acc.m_Weight[k] += w;
                acc.m_Weight2[k] += w * w;
            }

            switch (words) {
                case 1:
                    NUVEX_ORBIT_MASSES(1)(g, m_Opts.m_Theta, m_Orbits, mass, touched, pB);
                    break;
                case 2:
                    NUVEX_ORBIT_MASSES(2)(g, m_Opts.m_Theta, m_Orbits, mass, touched, pB);
                    break;
                case 3:
                    NUVEX_ORBIT_MASSES(3)(g, m_Opts.m_Theta, m_Orbits, mass, touched, pB);
                    break;
                default:
                    NUVEX_ORBIT_MASSES(4)(g, m_Opts.m_Theta, m_Orbits, mass, touched, pB);
                    break;
            }
            const double* __restrict w = weight.data();
            for (uint32_t orbit : touched) {
                const double m = mass[orbit];
                mass[orbit] = 0;
                double* __restrict row = &acc.m_Mass[size_t(orbit) * K];
                for (unsigned k = 0; k < K; ++k)
                    row[k] += m * w[k];
            }
        }
        done.fetch_add(end - b * kBlock);
    }
}

namespace {

/// Calls progress(done, total) every 100 ms on a thread of its own while it
/// lives (not at all for an empty progress function); the destructor stops
/// it at once, also when the work ends by an exception.
class CProgressTicker {
public:
    CProgressTicker(const std::function<void(uint64_t, uint64_t)>& progress,
                    const std::atomic<uint64_t>& done, uint64_t total)
    {
        if (!progress)
            return;
        m_Thread = std::thread([this, &progress, &done, total] {
            std::unique_lock<std::mutex> lock(m_Lock);
            while (!m_Stop) {
                progress(done.load(), total);
                m_Wake.wait_for(lock, std::chrono::milliseconds(100));
            }
        });
    }
    ~CProgressTicker()
    {
        if (!m_Thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Stop = true;
        }
        m_Wake.notify_one();
        m_Thread.join();
    }
    CProgressTicker(const CProgressTicker&) = delete;
    CProgressTicker& operator=(const CProgressTicker&) = delete;

private:
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stop = false;
    std::thread m_Thread;
};

}  // namespace

SLkTable CLkTableBuilder::Run(const std::function<void(uint64_t, uint64_t)>& progress) const
{
    const unsigned K = m_Opts.m_Points;
    const unsigned T = m_Opts.m_Threads;
    std::vector<SAccumulator> accs(T);
    for (SAccumulator& a : accs) {
        a.m_Mass.assign(m_Orbits.Count() * K, 0.0);
        a.m_Weight.assign(K, 0.0);
        a.m_Weight2.assign(K, 0.0);
    }

    SAccumulator total;
    total.m_Mass.assign(m_Orbits.Count() * K, 0.0);
    total.m_Weight.assign(K, 0.0);
    total.m_Weight2.assign(K, 0.0);

    // Rounds of T chunks, one accumulator each; after each round the chunks
    // are added to the total in chunk order, so the sums do not depend on
    // which thread ran which chunk.
    const uint64_t blocks = (m_Opts.m_Reps + kBlock - 1) / kBlock;
    const uint64_t chunks = (blocks + kChunkBlocks - 1) / kChunkBlocks;
    std::atomic<uint64_t> done{0};
    {
        const CProgressTicker ticker(progress, done, m_Opts.m_Reps);
        for (uint64_t first = 0; first < chunks; first += T) {
            const unsigned round = unsigned(std::min<uint64_t>(T, chunks - first));
            ParallelFor(round, round,
                        [&](size_t t, unsigned) { x_RunChunk(first + t, accs[t], done); });
            for (unsigned t = 0; t < round; ++t) {
                for (size_t i = 0; i < total.m_Mass.size(); ++i)
                    total.m_Mass[i] += accs[t].m_Mass[i];
                for (unsigned k = 0; k < K; ++k) {
                    total.m_Weight[k] += accs[t].m_Weight[k];
                    total.m_Weight2[k] += accs[t].m_Weight2[k];
                }
            }
        }
    }
    if (progress)
        progress(m_Opts.m_Reps, m_Opts.m_Reps);

    SLkTable table;
    table.m_N = m_Opts.m_N;
    table.m_Theta = m_Opts.m_Theta;
    table.m_RhoMax = m_Opts.m_RhoMax;
    table.m_Rho = m_Grid;
    table.m_OrbitProb.assign(K, std::vector<double>(m_Orbits.Count(), 0.0));
    table.m_EffectiveReps.resize(K);
    for (unsigned k = 0; k < K; ++k) {
        const double W = total.m_Weight[k];
        table.m_EffectiveReps[k] = total.m_Weight2[k] > 0 ? W * W / total.m_Weight2[k] : 0;
        for (size_t o = 0; o < m_Orbits.Count(); ++o)
            table.m_OrbitProb[k][o] = W > 0 ? total.m_Mass[o * K + k] / W : 0;
    }
    return table;
}

// ---------------------------------------------------------------------------
// Output

static std::string s_Number(double v, const char* fmt)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    if (std::strtod(buf, nullptr) == v)
        return buf;
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void WriteLkTable(const SLkTable& table, const CConfigOrbits& orbits, std::ostream& out)
{
    if (!IsEvenGrid(table.m_Rho))
        throw std::invalid_argument("the McVean layout carries only an even rho grid from 0");
    const unsigned n = table.m_N;
    const size_t K = table.m_Rho.size();
    const auto& reps = orbits.Representatives();
    char buf[64];

    out << n << ' ' << reps.size() << '\n';
    out << "1 " << s_Number(table.m_Theta, "%.4f") << '\n';
    out << K << ' ' << s_Number(table.m_RhoMax, "%.4f") << "\n\n";
    out << "Type    00  01  10  11 Rho";
    for (double r : table.m_Rho) {
        std::snprintf(buf, sizeof buf, " %10.3f", r);
        out << buf;
    }
    out << "\n\n";

    const double lnFloor = std::log(kLkTableFloor);
    size_t idx = 0;
    for (const CConfigOrbits::SRep& r : reps) {
        const double lnMulti = gsl_sf_lnfact(n) - gsl_sf_lnfact(r.m_C[0]) -
                               gsl_sf_lnfact(r.m_C[1]) - gsl_sf_lnfact(r.m_C[2]) -
                               gsl_sf_lnfact(r.m_C[3]);
        std::snprintf(buf, sizeof buf, "%zu # %3u %3u %3u %3u :", ++idx, r.m_C[0], r.m_C[1],
                      r.m_C[2], r.m_C[3]);
        out << buf;
        for (size_t k = 0; k < K; ++k) {
            const double p = table.m_OrbitProb[k][r.m_Orbit] / orbits.Size(r.m_Orbit);
            const double lp = p > kLkTableFloor ? std::log(p) : lnFloor;
            std::snprintf(buf, sizeof buf, " %f", lp - lnMulti);
            out << buf;
        }
        out << '\n';
    }
}

void WriteLkTableHudson(const SLkTable& table, const CConfigOrbits& orbits, std::ostream& out)
{
    const unsigned n = table.m_N;
    const size_t K = table.m_Rho.size();
    out << "1 " << n << ' ' << K;
    for (double r : table.m_Rho)
        out << ' ' << s_Number(r, "%g");
    out << " theta " << s_Number(table.m_Theta, "%g") << '\n';

    char buf[64];
    std::string line;
    for (unsigned f1 = 0; f1 <= n; ++f1)
        for (unsigned f2 = f1; f2 <= n; ++f2) {
            out << "freq: " << f1 << ' ' << f2 << '\n';
            const unsigned lo = f1 + f2 > n ? f1 + f2 - n : 0;
            for (size_t k = 0; k < K; ++k) {
                line = "rho: " + s_Number(table.m_Rho[k], "%g");
                for (unsigned e = lo; e <= f1; ++e) {
                    const uint32_t orbit = orbits.Of(n - f1 - f2 + e, f2 - e, f1 - e, e);
                    const double p = table.m_OrbitProb[k][orbit] / orbits.Size(orbit);
                    std::snprintf(buf, sizeof buf, " %.6g", std::max(p, kLkTableFloor));
                    line += buf;
                }
                out << line << '\n';
            }
        }
}
