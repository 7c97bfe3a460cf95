// Queries on the two-locus table: configuration maps, normalisers, depth
// down-sampling, theta rescaling with rho interpolation, and the probability
// of partially observed configurations. Loading lives in
// two_locus_probs_load.cpp.
#include "twolocus/two_locus_probs.hpp"

#include <gsl/gsl_sf_gamma.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/nuvex_assert.hpp"
#include "common/params.hpp"
#include "common/parallel.hpp"
#include "common/vector_math.hpp"
#include "twolocus/log_math.hpp"

namespace {

const double kNegInf = -std::numeric_limits<double>::infinity();
const double kLn2 = std::log(2.0);
const double kLn4 = std::log(4.0);

/// Classes of a complete configuration, in the order they are tested.
enum ECfgClass { eBothMono = 0, eOneMono = 1, eBothSeg = 2 };

int s_Classify(const T2LocusConfig& c, unsigned int d)
{
    if (c[e00] == d || c[e01] == d || c[e10] == d || c[e11] == d)
        return eBothMono;
    if (c[e00] + c[e01] == 0 || c[e00] + c[e10] == 0 || c[e10] + c[e11] == 0 ||
        c[e01] + c[e11] == 0)
        return eOneMono;
    return eBothSeg;
}

// ln n! for every depth a configuration can have, filled at start-up so
// that the many lookups of the row fill need no initialisation check.
std::vector<double> s_MakeLnFactTable()
{
    std::vector<double> t(8 * 255 + 1);
    for (unsigned n = 0; n < t.size(); ++n)
        t[n] = gsl_sf_lnfact(n);
    return t;
}
const std::vector<double> s_LnFactTable = s_MakeLnFactTable();

double s_LnFact(unsigned n)
{
    return n < s_LnFactTable.size() ? s_LnFactTable[n] : gsl_sf_lnfact(n);
}

/// ln C(n, m), formed as gsl_sf_lnchoose forms it, from the table.
double s_LnChoose(unsigned n, unsigned m)
{
    if (m * 2 > n)
        m = n - m;
    if (m == 0)
        return 0;
    return s_LnFact(n) - s_LnFact(m) - s_LnFact(n - m);
}

/// The part of PrObsCondCmp that depends only on the chromosomes a completion
/// adds to each complete category (d00 .. d11) and on the observation's
/// partial counts: ln of the number of ways to place the added chromosomes
/// on the partial categories; -inf when they cannot be placed.
double s_LogPlacements(int d00, int d01, int d10, int d11, const T2LocusConfig& obs)
{
    const int o0x = obs[e0x], o1x = obs[e1x], ox0 = obs[ex0], ox1 = obs[ex1];
    if (d00 + d01 < o0x || d10 + d11 < o1x || d00 + d10 < ox0 || d01 + d11 < ox1)
        return kNegInf;
    const int A = o0x + o1x + ox0 + ox1 - d10 - d11 - d01;
    const int B = o0x + o1x + ox1 - d01 - d11;
    const int C = o0x + ox1 - d01;
    if (A < 0 || B < 0 || C < 0)
        return kNegInf;
    const int lo = std::max({0, B - d10, C - d11, o0x - d01});
    const int hi = std::min({A, B, C, o0x});
    double F = kNegInf;
    for (int i = lo; i <= hi; ++i) {
        NUVEX_ASSERT(d01 >= o0x - i);
        F = LogAdd(F, s_LnChoose(unsigned(d00), unsigned(i)) +
                          s_LnChoose(unsigned(d01), unsigned(o0x - i)) +
                          s_LnChoose(unsigned(d11), unsigned(C - i)) +
                          s_LnChoose(unsigned(d10), unsigned(B - i)));
    }
    return F;
}

/// ln of the ways to pick the observation's complete chromosomes from those of cmp.
double s_LogPickComplete(const T2LocusConfig& obs, const T2LocusConfig& cmp)
{
    return s_LnChoose(cmp[e00], obs[e00]) + s_LnChoose(cmp[e01], obs[e01]) +
           s_LnChoose(cmp[e10], obs[e10]) + s_LnChoose(cmp[e11], obs[e11]);
}

/// ln of the ways to split the observation's chromosomes into those seen at
/// the first site only, at the second only and at both.
double s_LogMultinomialSplit(const T2LocusConfig& obs)
{
    const unsigned N = obs.N();
    const unsigned n1 = unsigned(obs[e0x] + obs[e1x]);
    const unsigned n2 = unsigned(obs[ex0] + obs[ex1]);
    const unsigned nBoth = N - n1 - n2;
    return s_LnFact(N) - s_LnFact(n1) - s_LnFact(n2) - s_LnFact(nBoth);
}

/// Calls fn(a, k, b) for every completion of the observation `o` (depth N)
/// with a, k, b chromosomes added to e00, e01, e11 (the rest to e10), in the
/// order PartialRow sums them. Depends on the partial counts only.
template <typename TFn>
void s_ForEachCompletion(const T2LocusConfig& o, TFn&& fn)
{
    const int o0x = o[e0x], o1x = o[e1x], ox0 = o[ex0], ox1 = o[ex1];
    for (int a = 0; a <= o0x + ox0; ++a) {
        for (int b = 0; b <= o1x + ox1; ++b) {
            const int lower = std::max(o0x - a, 0) + std::max(ox1 - b, 0);
            const int upper = (o0x - std::max(a - ox0, 0)) + (ox1 - std::max(b - o1x, 0));
            for (int k = lower; k <= upper; ++k)
                fn(a, k, b);
        }
    }
}

/// The key of an observation's partial counts.
uint32_t s_PartialKey(const T2LocusConfig& o)
{
    return uint32_t(o[e0x]) | uint32_t(o[e1x]) << 8 | uint32_t(o[ex0]) << 16 |
           uint32_t(o[ex1]) << 24;
}

/// The s_LogPlacements of the completions of `o`, in s_ForEachCompletion's
/// order, appended to `out`.
void s_MakeCompletions(const T2LocusConfig& o, std::vector<double>& out)
{
    const int nMissing = int(o.Nmissing());
    s_ForEachCompletion(o, [&](int a, int k, int b) {
        out.push_back(s_LogPlacements(a, k, nMissing - a - k - b, b, o));
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// TDepthProbs

C2LocusProbs::TDepthProbs::TValues& C2LocusProbs::TDepthProbs::Entry(const T2LocusConfig& cfg)
{
    return m_Map[Canonical(cfg)];
}

const C2LocusProbs::TDepthProbs::TValues& C2LocusProbs::TDepthProbs::Find(
    const T2LocusConfig& cfg) const
{
    const T2LocusConfig key = Canonical(cfg);
    auto it = m_Map.find(key);
    if (it == m_Map.end()) {
        throw CMissedCacheError(
            std::vector<unsigned int>(std::begin(key.m_Counts), std::end(key.m_Counts)));
    }
    return it->second;
}

const C2LocusProbs::TDepthProbs::TValues* C2LocusProbs::TDepthProbs::TryFind(
    const T2LocusConfig& cfg) const
{
    auto it = m_Map.find(Canonical(cfg));
    return it == m_Map.end() ? nullptr : &it->second;
}

void C2LocusProbs::TDepthProbs::Clear()
{
    m_Map.clear();
}

// ---------------------------------------------------------------------------
// Normalisers

namespace {

/// Calls fn(cfg, weight, oneMono) for every complete configuration of depth
/// d with e01 <= e10 except the four with both sites monomorphic, in the
/// order a = 0 .. d, b = 0 .. a, then e11 ascending. weight is
/// ln 2 when the configuration also stands for its (unvisited) site swap;
/// oneMono tells whether exactly one site is monomorphic. a and b are the
/// allele-1 counts at the first and second site.
template <typename TFn>
void s_ForEachPolymorphic(unsigned int d, TFn&& fn)
{
    for (unsigned a = 0; a <= d; ++a) {
        for (unsigned b = 0; b <= a; ++b) {
            if ((a == 0 && b == 0) || (a == d && b == 0) || (a == d && b == d))
                continue;
            const bool oneMono = b == 0 || a == d;
            const unsigned eFirst = a + b > d ? a + b - d : 0;
            for (unsigned e = eFirst; e <= b; ++e) {
                const T2LocusConfig cfg = Make2LocusConfig(d - a - b + e, b - e, a - e, e);
                fn(cfg, (b - e) != (a - e) ? kLn2 : 0.0, oneMono);
            }
        }
    }
}

}  // namespace

void C2LocusProbs::x_CalcNormalisers(unsigned int d)
{
    TDepthProbs& T = m_DepthProbs.Slot(d);
    const size_t K = m_RhoValues.size();
    T.m_Harmonic = 0;
    for (unsigned t = 1; t < d; ++t)
        T.m_Harmonic += 1.0 / t;
    // Per mass and grid rho the largest term first, then the terms shifted by
    // it summed in linear space (the exponentials of a configuration's grid
    // in one call), one logarithm per grid rho.
    struct STerm {
        const TDepthProbs::TValues* m_V;
        double m_W;
    };
    std::vector<STerm> terms[2];  // one monomorphic site, both segregating
    std::vector<double> top[2] = {std::vector<double>(K, kNegInf), std::vector<double>(K, kNegInf)};
    std::vector<uint8_t> nan[2] = {std::vector<uint8_t>(K, 0), std::vector<uint8_t>(K, 0)};
    s_ForEachPolymorphic(d, [&](const T2LocusConfig& cfg, double w, bool oneMono) {
        const int m = oneMono ? 0 : 1;
        const TDepthProbs::TValues& v = T.Find(cfg);
        terms[m].push_back(STerm{&v, w});
        for (size_t k = 0; k < K; ++k) {
            const double t = v[k] + w;
            if (std::isnan(t))
                nan[m][k] = 1;
            else if (t > top[m][k])
                top[m][k] = t;
        }
    });
    std::vector<double> e(K);
    for (int m = 0; m < 2; ++m) {
        std::vector<double> sum(K, 0.0);
        for (const STerm& term : terms[m]) {
            for (size_t k = 0; k < K; ++k) {
                const double t = (*term.m_V)[k] + term.m_W;
                e[k] = nan[m][k] || top[m][k] == kNegInf || t == kNegInf ? kNegInf : t - top[m][k];
            }
            ExpInPlace(e.data(), K);
            for (size_t k = 0; k < K; ++k)
                sum[k] += e[k];
        }
        TDepthProbs::TValues& target = m == 0 ? T.m_LogMassOneAbsent : T.m_LogMassOther;
        target.assign(K, kNegInf);
        LogInPlace(sum.data(), K);
        for (size_t k = 0; k < K; ++k) {
            if (nan[m][k])
                target[k] = std::numeric_limits<double>::quiet_NaN();
            else if (top[m][k] != kNegInf)
                target[k] = top[m][k] + sum[k];
        }
    }
}

void C2LocusProbs::x_CompleteMonomorphic(TDepthProbs& T) const
{
    // The normalisers together cover exactly the configurations other than
    // the four with both sites monomorphic, so their sum is the mass the
    // four leave to share (one pass over the table instead of two).
    const unsigned n = m_MaxDepth;
    const size_t K = m_RhoValues.size();
    const T2LocusConfig mono[4] = {Make2LocusConfig(n, 0, 0, 0), Make2LocusConfig(0, 0, n, 0),
                                   Make2LocusConfig(0, n, 0, 0), Make2LocusConfig(0, 0, 0, n)};
    for (const T2LocusConfig& cfg : mono) {
        TDepthProbs::TValues& v = T.Entry(cfg);
        v.resize(K, kNegInf);
        for (size_t k = 0; k < K; ++k)
            v[k] = LogOneMinusExp(LogAdd(T.m_LogMassOther[k], T.m_LogMassOneAbsent[k])) - kLn4;
    }
}

// ---------------------------------------------------------------------------
// Down-sampling

const C2LocusProbs::TDepthProbs& C2LocusProbs::x_DepthProbs(unsigned int d)
{
    if (m_DepthProbs.IsFilled(d))
        return m_DepthProbs.Get(d);
    return x_Downsample(d);
}

const C2LocusProbs::TDepthProbs& C2LocusProbs::x_Downsample(unsigned int n)
{
    if (n >= m_MaxDepth)
        throw CDepthBeyondTableError(
            "Error: supplied two-locus probabilities are too low for sequence depth (" +
            std::to_string(n) + ")");
    NUVEX_ASSERT(n > 1);
    // Every depth between n and the nearest one above it that is held (the
    // loaded one at the latest) is derived from the one above it; those in
    // between are dropped as soon as the next is made, so that a long way
    // down holds two depths at a time.
    unsigned top = n + 1;
    while (top < m_MaxDepth && !m_DepthProbs.IsFilled(top))
        ++top;
    for (unsigned m = top - 1; m >= n; --m) {
        x_DownsampleStep(m);
        if (m + 1 < top)
            m_DepthProbs.Release(m + 1);
    }
    return m_DepthProbs.Get(n);
}

void C2LocusProbs::x_DownsampleStep(unsigned int n)
{
    const TDepthProbs& S = m_DepthProbs.Get(n + 1);
    TDepthProbs& T = m_DepthProbs.Slot(n);
    try {
        const size_t K = m_RhoValues.size();
        const bool full = S.TryFind(Make2LocusConfig(n + 1, 0, 0, 0)) != nullptr;
        const unsigned lo = full ? 0 : 1;
        const unsigned hi = full ? n : n - 1;
        // ln(c'[g]) - ln(n + 1) for the count c'[g] = 1 .. n + 1.
        std::vector<double> logWeight(n + 2);
        for (unsigned c = 1; c <= n + 1; ++c)
            logWeight[c] = std::log(double(c)) - std::log(double(n + 1));
        static const E2LocusCat kComplete[4] = {e00, e01, e10, e11};
        const size_t m = n;
        T.Reserve((m + 1) * (m + 2) * (m + 3) / 12 + m + 1);
        // Each configuration's values from its four sources (one more
        // chromosome in a category). The entries are made here, in order;
        // their values are then computed apart, on the threads.
        struct SJob {
            TDepthProbs::TValues* m_V;
            const TDepthProbs::TValues* m_P[4];
            double m_W[4];
        };
        std::vector<SJob> jobs;
        for (unsigned i = lo; i <= hi; ++i) {
            for (unsigned j = lo; j <= i; ++j) {
                const unsigned eFirst = i + j > n ? i + j - n : 0;
                for (unsigned e = eFirst; e <= j; ++e) {
                    const T2LocusConfig c = Make2LocusConfig(n - i - j + e, j - e, i - e, e);
                    SJob job;
                    job.m_V = &T.Entry(c);  // the map's values stay where they are
                    job.m_V->resize(K, kNegInf);
                    for (int g = 0; g < 4; ++g) {
                        T2LocusConfig up = c;
                        ++up[kComplete[g]];
                        job.m_W[g] = logWeight[up[kComplete[g]]];
                        job.m_P[g] = &S.Find(up);
                    }
                    jobs.push_back(job);
                }
            }
        }
        // Summed per grid rho in linear space shifted by the largest term,
        // the exponentials and the logarithms of all grid rhos in one call each.
        auto run = [K](const SJob& job) {
            TDepthProbs::TValues& V = *job.m_V;
            static thread_local std::vector<double> e;
            static thread_local std::vector<double> tops;
            e.resize(4 * K);
            tops.resize(K);
            for (size_t k = 0; k < K; ++k) {
                double t[4];
                double top = kNegInf;
                bool number = true;
                for (int g = 0; g < 4; ++g) {
                    t[g] = job.m_W[g] + (*job.m_P[g])[k];
                    top = std::max(top, t[g]);
                    number = number && !std::isnan(t[g]);
                }
                tops[k] = number ? top : std::numeric_limits<double>::quiet_NaN();
                for (int g = 0; g < 4; ++g)
                    e[g * K + k] = number && top != kNegInf ? t[g] - top : 0.0;
            }
            ExpInPlace(e.data(), 4 * K);
            double* sum = e.data();
            for (size_t k = 0; k < K; ++k)
                sum[k] = e[k] + e[K + k] + e[2 * K + k] + e[3 * K + k];
            LogInPlace(sum, K);
            for (size_t k = 0; k < K; ++k) {
                if (std::isnan(tops[k]))
                    V[k] = tops[k];
                else if (tops[k] != kNegInf)
                    V[k] = tops[k] + sum[k];  // else no mass
            }
        };
        ParallelForBatches(m_Threads, jobs.size(), 256, [&](size_t k) { run(jobs[k]); });
        x_CalcNormalisers(n);
    } catch (...) {
        // A failed depth is not kept half-made: a later request fails the same way.
        m_DepthProbs.Release(n);
        throw;
    }
}

// ---------------------------------------------------------------------------
// Rho interpolation and theta rescaling

unsigned int C2LocusProbs::RhoIndexCached(double rho)
{
    // One likelihood evaluation asks at one rho many times over.
    if (rho == m_LastRho)
        return m_LastRhoIndex;
    m_LastRhoIndex = RhoIndex(rho);
    m_LastRho = rho;
    return m_LastRhoIndex;
}

unsigned int C2LocusProbs::RhoIndex(double rho) const
{
    const size_t K = m_RhoValues.size();
    size_t p =
        size_t(std::lower_bound(m_RhoValues.begin(), m_RhoValues.end(), rho) - m_RhoValues.begin());
    if (p > 0 && p < K && rho != m_RhoValues[p])
        --p;
    if (p >= K) {
        const double g = m_RhoValues.back();
        if (rho > 1.5 * g) {
            std::ostringstream msg;
            msg << "Rho value (" << rho << ") greater than tabulated range";
            throw CRhoBeyondTableError(msg.str());
        }
        p = K - 1;
    }
    return unsigned(p);
}

const C2LocusProbs::SRescale& C2LocusProbs::x_Rescale(unsigned int d, const TDepthProbs& T,
                                                      double theta)
{
    if (m_Rescale.size() <= d)
        m_Rescale.resize(size_t(std::max(d, m_MaxDepth)) + 1);
    SRescale& r = m_Rescale[d];
    if (r.m_Valid && r.m_ForTheta == theta)
        return r;
    const double u = 1 - std::exp(-theta * T.m_Harmonic);
    const double s = 1 - std::exp(-m_Theta * T.m_Harmonic);
    r.m_LogBothSeg = std::log(u * u / (s * s));
    r.m_LogOneSeg = std::log(u * (1 - u) / (s * (1 - s)));
    const size_t K = m_RhoValues.size();
    r.m_BothMono.resize(K);
    for (size_t k = 0; k < K; ++k) {
        const double rest = LogOneMinusExp(
            LogAdd(r.m_LogBothSeg + T.m_LogMassOther[k], r.m_LogOneSeg + T.m_LogMassOneAbsent[k]));
        // No probability left (or less than none): marked, and reported when used.
        r.m_BothMono[k] = rest > kNegInf ? rest - kLn4 : std::numeric_limits<double>::quiet_NaN();
    }
    r.m_ForTheta = theta;
    r.m_Valid = true;
    return r;
}

void C2LocusProbs::x_ThrowRescaleFailure(unsigned int d, double theta) const
{
    throw std::runtime_error("Cannot rescale the two-locus probabilities from the table's theta " +
                             FormatNumber(m_Theta) + " to theta " + FormatNumber(theta) +
                             " at depth " + std::to_string(d) +
                             ": nothing is left for the configurations with both sites "
                             "monomorphic (theta too far from the table's)");
}

void C2LocusProbs::CheckRescaled(const T2LocusConfig& cfg, double theta) const
{
    NUVEX_ASSERT(cfg.Nmissing() == 0);
    const unsigned d = cfg.N();
    if (m_HasTheta && theta != m_Theta && s_Classify(cfg, d) == eBothMono)
        x_ThrowRescaleFailure(d, theta);
}

double C2LocusProbs::CDepthView::x_GridValue(const std::vector<double>& v, int cls,
                                             unsigned int k) const
{
    // A Hudson table records no theta and is never rescaled.
    if (m_Rescale == nullptr)
        return v[k];
    const SRescale& r = *m_Rescale;
    switch (cls) {
        case eBothMono: {
            const double value = r.m_BothMono[k];
            if (std::isnan(value))
                m_Probs.x_ThrowRescaleFailure(m_Depth, m_Theta);
            return value;
        }
        case eOneMono:
            return v[k] + r.m_LogOneSeg;
        default:
            return v[k] + r.m_LogBothSeg;
    }
}

double C2LocusProbs::GetPrComplete(const SParams& params, const T2LocusConfig& cfg)
{
    NUVEX_ASSERT(cfg.Nmissing() == 0);
    const unsigned d = cfg.N();
    const CDepthView view = PrepareDepth(d, params.m_Theta);
    const TDepthProbs::TValues& v = view.m_Table.Find(cfg);
    const double rho = params.m_Rho;
    const unsigned K = unsigned(m_RhoValues.size());
    const unsigned i = RhoIndexCached(rho);
    const bool atEnd = i == K - 1;
    const unsigned lo = atEnd ? K - 2 : i;
    const unsigned hi = lo + 1;
    const int cls = s_Classify(cfg, d);
    const double L = view.x_GridValue(v, cls, lo);
    const double H = view.x_GridValue(v, cls, hi);
    if (atEnd)
        return H;
    const double rLo = m_RhoValues[lo];
    // Exactly at a grid value: that value (the rules below would compute
    // 0 x infinity for a probability of 0). A rho of 0 or below under a grid
    // starting above 0, where the log-rho rule has no meaning: the value at
    // the first grid point.
    if (rho == rLo || (rho <= 0 && rLo > 0))
        return L;
    if (rLo != 0) {
        if (!(rho == m_LogRhoFor)) {
            m_LogRhoFor = rho;
            m_LogRho = std::log(rho);
        }
        return InterpolateLogs(
            L, H, (m_LogRho - m_LogRhoValues[lo]) / (m_LogRhoValues[hi] - m_LogRhoValues[lo]));
    }
    return x_InterpolateFirst(L, H, rho);
}

// Interpolates linearly in the probabilities, formed in log space so that
// very small probabilities do not underflow. Used on the grid interval that
// starts at rho 0: there a configuration that needs recombination has a
// probability of 0 (or a tiny floor) that grows linearly with rho, and mixing
// the logarithms would put its probability orders of magnitude too low,
// pulling rho estimates far up.
double C2LocusProbs::x_InterpolateFirst(double L, double H, double rho)
{
    if (rho <= 0)
        return L;
    if (!(rho == m_FirstFracFor)) {
        const double f = rho / m_RhoValues[1];
        m_FirstFracFor = rho;
        m_LogFirstFrac = std::log(f);
        m_LogFirstFracRest = std::log1p(-f);
    }
    return LogAdd(L + m_LogFirstFracRest, H + m_LogFirstFrac);
}

// ---------------------------------------------------------------------------
// Observation conditioning

double C2LocusProbs::GetPrObs(const SParams& params, const T2LocusConfig& cfg)
{
    static const double kLogRelabel[5] = {0, 0, kLn2, 0, kLn4};
    return x_PrObs(params, cfg) + kLogRelabel[RelabelCount(cfg)];
}

double C2LocusProbs::x_PrObs(const SParams& params, const T2LocusConfig& obs)
{
    if (obs.Nmissing() == 0)
        return GetPrComplete(params, obs);
    const TDepthProbs::TValues* V = m_ObsProbs.TryFind(obs);
    if (V == nullptr) {
        // Computed aside and stored only when complete, so that a failure
        // leaves no partial vector in the cache.
        TDepthProbs::TValues grid(m_RhoValues.size());
        PrepareDepth(obs.N(), params.m_Theta).PartialRow(obs, grid.data());
        TDepthProbs::TValues& entry = m_ObsProbs.Entry(obs);
        entry = std::move(grid);
        V = &entry;
    }
    const double rho = params.m_Rho;
    const unsigned K = unsigned(m_RhoValues.size());
    const unsigned p = RhoIndexCached(rho);
    if (p == K - 1)
        return (*V)[K - 1];
    if (rho == m_RhoValues[p])
        return (*V)[p];
    const double f = (rho - m_RhoValues[p]) / (m_RhoValues[p + 1] - m_RhoValues[p]);
    if (m_RhoValues[p] == 0)
        return x_InterpolateFirst((*V)[p], (*V)[p + 1], rho);
    return InterpolateLogs((*V)[p], (*V)[p + 1], f);
}

C2LocusProbs::CDepthView C2LocusProbs::PrepareDepth(unsigned int d, double theta)
{
    const TDepthProbs& T = x_DepthProbs(d);
    const SRescale* rescale = m_HasTheta && theta != m_Theta ? &x_Rescale(d, T, theta) : nullptr;
    return CDepthView(*this, d, theta, T, rescale);
}

void C2LocusProbs::ReleaseDerived(unsigned int above)
{
    for (unsigned int d = above + 1; d < m_MaxDepth; ++d)
        m_DepthProbs.Release(d);
}

void C2LocusProbs::CDepthView::CompleteRow(const T2LocusConfig& cfg, double* out) const
{
    NUVEX_ASSERT(cfg.Nmissing() == 0 && cfg.N() == m_Depth);
    const TDepthProbs::TValues& v = m_Table.Find(cfg);
    const size_t K = m_Probs.m_RhoValues.size();
    if (m_Rescale == nullptr) {
        std::copy(v.begin(), v.begin() + std::ptrdiff_t(K), out);
        return;
    }
    const SRescale& r = *m_Rescale;
    switch (s_Classify(cfg, m_Depth)) {
        case eBothMono:
            std::copy(r.m_BothMono.begin(), r.m_BothMono.begin() + std::ptrdiff_t(K), out);
            break;
        case eOneMono:
            for (size_t k = 0; k < K; ++k)
                out[k] = v[k] + r.m_LogOneSeg;
            break;
        default:
            for (size_t k = 0; k < K; ++k)
                out[k] = v[k] + r.m_LogBothSeg;
            break;
    }
}

namespace {

/// Smallest linear sum trusted at a grid rho: below it the largest term lies
/// hundreds of logarithm units under the shift and may have underflowed, so
/// that grid rho is summed in log space instead.
const double kLinearFloor = 1e-200;

size_t s_SlotOf(unsigned d, unsigned c00, unsigned c01, unsigned c11)
{
    return (size_t(c00) * (d + 1) + c01) * (d + 1) + c11;
}

/// out[g] = the sum over r of a[r] rows[r][g], for g = 0 .. K-1, added in
/// the order of r from 0.
void s_SumScaledPlain(const double* const* rows, const double* a, size_t n, size_t K, double* out)
{
    std::fill(out, out + K, 0.0);
    for (size_t r = 0; r < n; ++r)
        for (size_t g = 0; g < K; ++g)
            out[g] += a[r] * rows[r][g];
}

#if defined(__x86_64__)
// s_SumScaledPlain four grid values to a lane, sixteen at a time held in
// registers over all rows. Products and sums are rounded one by one as in
// the plain loop (no fused multiply-add), so that the values are the same.
__attribute__((target("avx2"))) void s_SumScaledAvx2(const double* const* rows, const double* a,
                                                     size_t n, size_t K, double* out)
{
    size_t g = 0;
    for (; g + 16 <= K; g += 16) {
        __m256d s0 = _mm256_setzero_pd();
        __m256d s1 = _mm256_setzero_pd();
        __m256d s2 = _mm256_setzero_pd();
        __m256d s3 = _mm256_setzero_pd();
        for (size_t r = 0; r < n; ++r) {
            const __m256d f = _mm256_broadcast_sd(a + r);
            const double* x = rows[r] + g;
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(f, _mm256_loadu_pd(x)));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(f, _mm256_loadu_pd(x + 4)));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(f, _mm256_loadu_pd(x + 8)));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(f, _mm256_loadu_pd(x + 12)));
        }
        _mm256_storeu_pd(out + g, s0);
        _mm256_storeu_pd(out + g + 4, s1);
        _mm256_storeu_pd(out + g + 8, s2);
        _mm256_storeu_pd(out + g + 12, s3);
    }
    for (; g + 4 <= K; g += 4) {
        __m256d s0 = _mm256_setzero_pd();
        for (size_t r = 0; r < n; ++r)
            s0 = _mm256_add_pd(
                s0, _mm256_mul_pd(_mm256_broadcast_sd(a + r), _mm256_loadu_pd(rows[r] + g)));
        _mm256_storeu_pd(out + g, s0);
    }
    for (; g < K; ++g) {
        double sum = 0;
        for (size_t r = 0; r < n; ++r)
            sum += a[r] * rows[r][g];
        out[g] = sum;
    }
}

void s_SumScaled(const double* const* rows, const double* a, size_t n, size_t K, double* out)
{
    if (HasVectorMath())
        s_SumScaledAvx2(rows, a, n, K, out);
    else
        s_SumScaledPlain(rows, a, n, K, out);
}
#else
void s_SumScaled(const double* const* rows, const double* a, size_t n, size_t K, double* out)
{
    s_SumScaledPlain(rows, a, n, K, out);
}
#endif

}  // namespace

C2LocusProbs::SLinearDepth C2LocusProbs::CDepthView::Linear() const
{
    const unsigned d = m_Depth;
    const size_t K = m_Probs.m_RhoValues.size();
    SLinearDepth lin;
    lin.m_Depth = d;
    lin.m_Theta = m_Theta;
    lin.m_Slot.assign(size_t(d + 1) * (d + 1) * (d + 1), -1);
    std::vector<double> row(K);
    for (unsigned c00 = 0; c00 <= d; ++c00) {
        for (unsigned c01 = 0; c00 + c01 <= d; ++c01) {
            for (unsigned c11 = 0; c00 + c01 + c11 <= d; ++c11) {
                const T2LocusConfig c = Make2LocusConfig(c00, c01, d - c00 - c01 - c11, c11);
                // Both orientations share the row of the canonical one.
                const T2LocusConfig key = Canonical(c);
                const size_t keySlot = s_SlotOf(d, key[e00], key[e01], key[e11]);
                int32_t& slot = lin.m_Slot[s_SlotOf(d, c00, c01, c11)];
                if (lin.m_Slot[keySlot] >= 0) {
                    slot = lin.m_Slot[keySlot];
                    continue;
                }
                if (m_Table.TryFind(c) == nullptr)
                    continue;  // PartialRow reports it when it needs it
                CompleteRow(c, row.data());
                slot = static_cast<int32_t>(lin.m_Max.size());
                lin.m_Slot[keySlot] = slot;
                const bool missing =
                    std::any_of(row.begin(), row.end(), [](double v) { return std::isnan(v); });
                double top = kNegInf;
                for (double v : row)
                    top = std::max(top, v);
                lin.m_Missing.push_back(missing ? 1 : 0);
                lin.m_Max.push_back(top);
                for (double v : row)
                    lin.m_Scaled.push_back(top == kNegInf || missing ? 0.0 : std::exp(v - top));
            }
        }
    }
    return lin;
}

void C2LocusProbs::CCompletions::Add(const T2LocusConfig& obs)
{
    // Doubles per block: 512 KB, above the size that the C library serves
    // from the heap, so that a dropped block goes back to the system.
    const size_t kBlock = size_t(1) << 16;
    const uint32_t key = s_PartialKey(obs);
    if (++m_Seen[key] != 2)
        return;
    m_List.clear();
    s_MakeCompletions(obs, m_List);
    const size_t n = m_List.size();
    if (m_Blocks.empty() || n > m_Free) {
        m_Free = std::max(n, kBlock);
        m_Blocks.emplace_back(new double[m_Free]);
        m_Next = m_Blocks.back().get();
    }
    std::copy(m_List.begin(), m_List.end(), m_Next);
    m_Lists[key] = m_Next;
    m_Next += n;
    m_Free -= n;
}

const double* C2LocusProbs::CCompletions::Find(const T2LocusConfig& obs) const
{
    auto it = m_Lists.find(s_PartialKey(obs));
    return it == m_Lists.end() ? nullptr : it->second;
}

void C2LocusProbs::CDepthView::PartialRow(const T2LocusConfig& o, double* out,
                                          const SLinearDepth* linear,
                                          const CCompletions* lists) const
{
    const unsigned N = o.N();
    // The view's depth lies within the table, so no 8-bit count below wraps.
    NUVEX_ASSERT(N == m_Depth);
    const TDepthProbs& T = m_Table;
    const unsigned K = unsigned(m_Probs.m_RhoValues.size());
    NUVEX_ASSERT(linear == nullptr || (linear->m_Depth == N && linear->m_Theta == m_Theta));
    // The completions and the log-probability q of showing as o from each
    // (PrObsCondCmp, its part that depends on the partial counts alone made
    // once per list).
    static thread_local std::vector<double> own;
    const double* placements = lists ? lists->Find(o) : nullptr;
    if (placements == nullptr) {
        own.clear();
        s_MakeCompletions(o, own);
        placements = own.data();
    }
    // The four terms of s_LogPickComplete, by the number j = 0 .. nMissing
    // of chromosomes a completion adds to the category.
    const unsigned nMissing = o.Nmissing();
    const size_t span = nMissing + 1;
    static thread_local std::vector<double> pick;
    pick.resize(4 * span);
    static const E2LocusCat kComplete[4] = {e00, e01, e10, e11};
    for (int cat = 0; cat < 4; ++cat)
        for (unsigned j = 0; j <= nMissing; ++j)
            pick[cat * span + j] = s_LnChoose(o[kComplete[cat]] + j, o[kComplete[cat]]);
    const double* pick00 = &pick[0];
    const double* pick01 = &pick[span];
    const double* pick10 = &pick[2 * span];
    const double* pick11 = &pick[3 * span];
    const double split = s_LogMultinomialSplit(o);
    // fn(c, q) for every completion c of o, q its log-probability of showing as o.
    auto forEach = [&](auto&& fn) {
        size_t i = 0;
        s_ForEachCompletion(o, [&](int a, int k, int b) {
            const unsigned add10 = nMissing - unsigned(a + k + b);
            T2LocusConfig c;
            c[e00] = uint8_t(o[e00] + a);
            c[e01] = uint8_t(o[e01] + k);
            c[e10] = uint8_t(o[e10] + add10);
            c[e11] = uint8_t(o[e11] + b);
            const double F = placements[i++];
            fn(c, F == kNegInf ? kNegInf
                               : pick00[a] + pick01[k] + pick10[add10] + pick11[b] - split + F);
        });
    };

    // In log space: per grid rho the terms q + value, shifted by the largest,
    // one logarithm per grid rho.
    auto logSpace = [&](unsigned g) {
        double top = kNegInf;
        std::vector<double> terms;
        forEach([&](const T2LocusConfig& c, double q) {
            const TDepthProbs::TValues& v = T.Find(c);
            terms.push_back(q + x_GridValue(v, s_Classify(c, N), g));
            top = std::max(top, terms.back());
        });
        if (top == kNegInf)
            return kNegInf;
        double sum = 0;
        for (double t : terms)
            sum += std::exp(t - top);
        return top + std::log(sum);
    };
    if (linear == nullptr) {
        for (unsigned g = 0; g < K; ++g)
            out[g] = logSpace(g);
        return;
    }

    // In linear space: each completion's scaled row times e^(q + its largest
    // value - the largest of those), one exponential per completion.
    static thread_local std::vector<std::pair<int32_t, double>> rows;  // row, q + its largest value
    rows.clear();
    double shift = kNegInf;
    forEach([&](const T2LocusConfig& c, double q) {
        const int32_t row = linear->m_Slot[s_SlotOf(N, c[e00], c[e01], c[e11])];
        if (row < 0 || linear->m_Missing[size_t(row)]) {
            // Not in the table, or a value the rescaling could not make: the
            // log-space path reports it as GetPrObs does.
            for (unsigned g = 0; g < K; ++g)
                logSpace(g);
            NUVEX_ASSERT(false);
        }
        const double lead = q + linear->m_Max[size_t(row)];
        rows.emplace_back(row, lead);
        shift = std::max(shift, lead);
    });
    if (shift == kNegInf) {
        std::fill(out, out + K, kNegInf);
        return;
    }
    static thread_local std::vector<const double*> scaled;
    static thread_local std::vector<double> factors;
    scaled.clear();
    factors.clear();
    for (const auto& r : rows) {
        const double a = std::exp(r.second - shift);
        if (a == 0)
            continue;
        scaled.push_back(&linear->m_Scaled[size_t(r.first) * K]);
        factors.push_back(a);
    }
    s_SumScaled(scaled.data(), factors.data(), scaled.size(), K, out);
    for (unsigned g = 0; g < K; ++g)
        out[g] = out[g] > kLinearFloor ? shift + std::log(out[g]) : logSpace(g);
}

double C2LocusProbs::PrObsCondCmp(const T2LocusConfig& obs, const T2LocusConfig& cmp) const
{
    NUVEX_ASSERT(cmp.Nmissing() == 0 && cmp.N() == obs.N());
    if (cmp[e00] < obs[e00] || obs[e01] > cmp[e01] || cmp[e10] < obs[e10] || cmp[e11] < obs[e11])
        return kNegInf;
    const double F = s_LogPlacements(int(cmp[e00]) - obs[e00], int(cmp[e01]) - obs[e01],
                                     int(cmp[e10]) - obs[e10], int(cmp[e11]) - obs[e11], obs);
    if (F == kNegInf)
        return kNegInf;
    return s_LogPickComplete(obs, cmp) - s_LogMultinomialSplit(obs) + F;
}

const std::vector<double>& LnFactTable()
{
    return s_LnFactTable;
}
