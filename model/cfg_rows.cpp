// Configuration ids, the parallel fill of their rows and the per-pair sum.
#include "model/cfg_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <functional>
#include <stdexcept>

#include "common/nuvex_assert.hpp"
#include "common/parallel.hpp"
#include "common/vector_math.hpp"
#include "model/grid_kernels.hpp"
#include "twolocus/log_math.hpp"

namespace {

// The log of a zero probability. Code that shifts terms by their largest tests for this value
// first, because -inf less -inf is NaN.
const double kNegInf = -std::numeric_limits<double>::infinity();
/// Ids per work item of the row fill: rows differ much in cost, so many small items.
const size_t kIdsPerItem = 64;

}  // namespace

// The grid needs two values at least: each row's first-interval form reads values 0 and 1, and
// Locate steps back to K - 2 at the last grid value.
CCfgRows::CCfgRows(C2LocusProbs& probs) : m_Probs(probs), m_K(probs.GetRhoValues().size())
{
    NUVEX_ASSERT(m_K >= 2);
}

// An id is the configuration's index in m_Cfgs. One lock covers both the map insert and the
// push_back, so two threads that bring the same new configuration get one id and the two
// containers stay in step.
uint32_t CCfgRows::Resolve(const T2LocusConfig& cfg)
{
    const T2LocusConfig canonical = Canonical(cfg);
    std::lock_guard<std::mutex> hold(m_Lock);
    // The next free index is offered as the id, and emplace keeps an existing entry. With two
    // configurations stored, a new one gets 2; resolving it again offers 3 but returns the stored
    // 2.
    auto found = m_Ids.emplace(RawKey(canonical), static_cast<uint32_t>(m_Cfgs.size()));
    if (found.second) {
        if (m_Cfgs.size() == UINT32_MAX)
            throw std::runtime_error("Too many distinct configurations in the site pairs");
        m_Cfgs.push_back(canonical);
    }
    return found.first->second;
}

double CCfgRows::LogRelabel(const T2LocusConfig& cfg)
{
    // Indexed by the relabelling count itself: 1 gives 0, 2 gives ln 2 and 4 gives ln 4. The
    // static is initialized once even when several fill threads arrive here together.
    static const double kLogRelabel[5] = {0, 0, std::log(2.0), 0, std::log(4.0)};
    return kLogRelabel[RelabelCount(cfg)];
}

double CCfgRows::LogMultinomial(const T2LocusConfig& cfg)
{
    // ln N! less the ln c! of the eight counts. With N() = 4 and counts 2, 1, 1 and zeros, this is
    // ln(24 / 2) = ln 12, about 2.485.
    const std::vector<double>& lnFact = LnFactTable();
    double lnCoef = lnFact[cfg.N()];
    for (int c = 0; c < 8; ++c)
        lnCoef -= lnFact[cfg.m_Counts[c]];
    return lnCoef;
}

double CCfgRows::LogOffset(const T2LocusConfig& cfg)
{
    // Of the canonical form, so that every orientation gives the same number.
    const T2LocusConfig canonical = Canonical(cfg);
    // With 2 relabellings and a multinomial coefficient of 12 this is ln 2 - ln 12 = -ln 6, about
    // -1.79.
    return LogRelabel(canonical) - LogMultinomial(canonical);
}

uint32_t CCfgRows::Size() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return static_cast<uint32_t>(m_Cfgs.size());
}

// Returns a copy, since a reference into m_Cfgs could dangle once Resolve grows the vector. An id
// not handed out makes at() throw std::out_of_range.
T2LocusConfig CCfgRows::Cfg(uint32_t id) const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Cfgs.at(id);
}

bool CCfgRows::IsFilled(double theta) const
{
    // With no ids at all, every theta counts as filled. Otherwise theta must equal the stored one
    // exactly, even if every row is partial and would not be recomputed.
    return m_Filled == m_Cfgs.size() && (m_Filled == 0 || theta == m_Theta);
}

// Works in three steps: pick the ids to compute, group them by depth, then fill depth by depth
// with the rows of one depth spread over the threads. It reads m_Cfgs without the lock, so no
// Resolve may run at the same time. m_Filled and m_Theta are set only after every row is done.
void CCfgRows::Fill(double theta, unsigned int threads)
{
    if (IsFilled(theta))
        return;
    const uint32_t n = static_cast<uint32_t>(m_Cfgs.size());
    const bool refill = m_Filled > 0 && theta != m_Theta;
    std::vector<uint32_t> todo;
    // Ids are filled in order, so new ones are those from m_Filled on. With 3 rows filled and 5
    // ids, the same theta selects 3 and 4; a new theta adds the complete ones among 0 to 2.
    // m_Complete is read only for ids below m_Filled, where it is already set.
    for (uint32_t id = 0; id < n; ++id)
        if (id >= m_Filled || (refill && m_Complete[id]))
            todo.push_back(id);
    try {
        // The row width m_K never changes, so growing the vector leaves each earlier row at id *
        // m_K. All resizing happens before the threads start, as they write through pointers into
        // these vectors.
        m_Values.resize(size_t(n) * m_K);
        m_Complete.resize(n);
        m_HasNaN.resize(n);
        m_Finite.resize(n);
        m_First.resize(n);
        // By depth, deepest first: each depth's table is derived from the
        // one above it, which is dropped once the depth is done, so that at
        // most two derived depths are held at once.
        std::map<unsigned int, std::vector<uint32_t>, std::greater<unsigned int>> partial;
        std::map<unsigned int, std::vector<uint32_t>, std::greater<unsigned int>> complete;
        for (uint32_t id : todo) {
            const T2LocusConfig& cfg = m_Cfgs[id];
            (cfg.Nmissing() == 0 ? complete : partial)[cfg.N()].push_back(id);
            // The main loop walks `partial` alone, so a depth with only complete configurations
            // needs an empty entry here to be visited.
            partial[cfg.N()];  // every depth has an entry here
        }
        // A depth beyond the table fails here, the smallest such first.
        for (auto d = partial.rbegin(); d != partial.rend(); ++d)
            if (d->first > m_Probs.GetMaxDepth())
                m_Probs.PrepareDepth(d->first, theta);
        // The completions of the partial observations, made on this thread
        // and shared by every depth.
        C2LocusProbs::CCompletions lists;
        // The threads read the depth through its view only.
        auto fill = [&](const C2LocusProbs::CDepthView& view, const std::vector<uint32_t>& ids,
                        const C2LocusProbs::SLinearDepth* linear) {
            ParallelForBatches(threads, ids.size(), kIdsPerItem,
                               [&](size_t i) { x_FillRow(ids[i], view, linear, &lists); });
        };
        // Within a depth the partial rows go first, and their completions are added to `lists`
        // before the threads start reading it. The linear form of the depth is made only when
        // there are partial rows to use it.
        for (const auto& depth : partial) {
            const unsigned int d = depth.first;
            const C2LocusProbs::CDepthView view = m_Probs.PrepareDepth(d, theta);
            m_Probs.ReleaseDerived(d);  // the depths above; the view's stays
            if (!depth.second.empty()) {
                const C2LocusProbs::SLinearDepth linear = view.Linear();
                for (uint32_t id : depth.second)
                    lists.Add(m_Cfgs[id]);
                fill(view, depth.second, &linear);
            }
            fill(view, complete[d], nullptr);
        }
    } catch (...) {
        // Some rows may already be overwritten for the new theta while others are not, so none is
        // kept: with m_Filled at 0 the next Fill selects every id.
        m_Filled = 0;
        throw;
    }
    m_Probs.ReleaseDerived(0);
    m_Filled = n;
    m_Theta = theta;
    // Searches all rows, not just those filled now, because partial rows kept from an earlier fill
    // may hold a NaN too.
    m_AnyNaN = std::find(m_HasNaN.begin(), m_HasNaN.end(), 1) != m_HasNaN.end();
}

// Runs on several threads at once. Each call writes only the slots of its own id, and the flags
// are bytes in a std::vector<uint8_t>, so neighbouring ids can be written at the same time without
// a data race.
void CCfgRows::x_FillRow(uint32_t id, const C2LocusProbs::CDepthView& view,
                         const C2LocusProbs::SLinearDepth* linear,
                         const C2LocusProbs::CCompletions* lists)
{
    const T2LocusConfig& cfg = m_Cfgs[id];
    double* row = &m_Values[size_t(id) * m_K];
    const bool complete = cfg.Nmissing() == 0;
    if (complete)
        view.CompleteRow(cfg, row);
    else
        view.PartialRow(cfg, row, linear, lists);
    // The offset goes in before the flags and the first-interval form are derived, so m_Scale
    // already includes it. A NaN or -inf in the row stays what it was.
    const double offset = LogOffset(cfg);
    for (size_t k = 0; k < m_K; ++k)
        row[k] += offset;
    m_Complete[id] = complete ? 1 : 0;
    m_HasNaN[id] = std::any_of(row, row + m_K, [](double v) { return std::isnan(v); }) ? 1 : 0;
    m_Finite[id] = std::all_of(row, row + m_K, [](double v) { return std::isfinite(v); }) ? 1 : 0;
    SFirst& first = m_First[id];
    // Keeps the first interval ready for linear interpolation in probabilities without an
    // exponential per read. For values ln 0.2 and ln 0.1 the scale is ln 0.2 with factors 1 and
    // 0.5; halfway, the factor is 0.75 and the probability 0.2 * 0.75 = 0.15.
    first.m_Scale = std::max(row[0], row[1]);
    if (first.m_Scale == kNegInf) {
        // Both probabilities are 0; subtracting the scale would give NaN, so the factors are set
        // to 0 directly.
        first.m_E0 = first.m_E1 = 0;
    } else {
        first.m_E0 = std::exp(row[0] - first.m_Scale);
        first.m_E1 = std::exp(row[1] - first.m_Scale);
    }
}

// Works out the two kinds of row separately, since they interpolate differently. Between grid
// values 1 and 10, rho = 5.5 gives a complete row the fraction ln 5.5 / ln 10, about 0.74, and a
// partial row 4.5 / 9 = 0.5. Cases that set no mode keep the default eAt.
SRhoPoint CCfgRows::Locate(double rho) const
{
    const std::vector<double>& grid = m_Probs.GetRhoValues();
    const std::vector<double>& logGrid = m_Probs.GetLogRhoValues();
    const uint32_t K = static_cast<uint32_t>(m_K);
    const uint32_t p = m_Probs.RhoIndex(rho);
    SRhoPoint at;
    at.m_Rho = rho;

    // Complete configurations (GetPrComplete).
    const uint32_t lo = p == K - 1 ? K - 2 : p;
    // At the last grid value this is K - 2, so that m_Check + 1 is still a valid index.
    at.m_Check = lo;
    if (p == K - 1) {
        at.m_Lo[0] = K - 1;
    } else if (rho == grid[lo] || (rho <= 0 && grid[lo] > 0)) {
        at.m_Lo[0] = lo;
    } else if (grid[lo] != 0) {
        at.m_Lo[0] = lo;
        at.m_Mode[0] = SRhoPoint::eBetween;
        // Reached only with a nonzero lower grid value, so its logarithm is finite.
        at.m_F[0] = (std::log(rho) - logGrid[lo]) / (logGrid[lo + 1] - logGrid[lo]);
    } else if (rho <= 0) {
        // The lower grid value is 0 and rho is negative: it is read as rho = 0.
        at.m_Lo[0] = lo;
    } else {
        at.m_Mode[0] = SRhoPoint::eFirst;
        // From 0 to grid[1] the fraction is plain rho / grid[1], as ln 0 rules out the logarithmic
        // rule. m_Lo[0] keeps its default 0.
        at.m_F[0] = rho / grid[1];
    }

    // Partial observations (the cached grid of GetPrObs).
    at.m_Lo[1] = p;
    // The last grid value has no successor to interpolate towards, so it must be caught before
    // grid[p + 1] is read.
    if (p == K - 1 || rho == grid[p]) {
        // the value at p
    } else if (grid[p] == 0) {
        if (rho > 0) {
            at.m_Mode[1] = SRhoPoint::eFirst;
            at.m_F[1] = rho / grid[1];
        }
    } else {
        at.m_Mode[1] = SRhoPoint::eBetween;
        at.m_F[1] = (rho - grid[p]) / (grid[p + 1] - grid[p]);
    }
    return at;
}

inline double CCfgRows::x_Term(uint32_t id, const SRhoPoint& at, double& factor) const
{
    // In the first interval the logarithm returned is the row's scale, whatever rho is, and only
    // `linear` carries the fraction. The points code relies on this to share exponentials between
    // points.
    return RowTerm(&m_Values[size_t(id) * m_K], at, m_Complete[id] ? 0 : 1, factor,
                   [this, id](double f, double& linear) {
                       const SFirst& first = m_First[id];
                       linear = (1 - f) * first.m_E0 + f * first.m_E1;
                       return first.m_Scale;
                   });
}

// The order of the four head fields is part of the format: a reader must use the same one, and
// kHeadFields must match it.
void CCfgRows::PackHead(uint32_t id, size_t span, double* out) const
{
    NUVEX_ASSERT(span <= m_K && id < m_Filled);
    const SFirst& first = m_First[id];
    out[0] = m_Complete[id] ? 0 : 1;
    out[1] = first.m_Scale;
    out[2] = first.m_E0;
    out[3] = first.m_E1;
    std::copy_n(&m_Values[size_t(id) * m_K], span, out + kHeadFields);
}

void CCfgRows::CheckMissing(const uint32_t* ids, size_t n, const SRhoPoint& at) const
{
    for (size_t j = 0; j < n; ++j) {
        const uint32_t id = ids[j];
        const double* row = &m_Values[size_t(id) * m_K];
        // The per-row flag skips most reads. Only the two grid values around the point count, so a
        // NaN elsewhere in the row does not fail a pair that never uses it.
        if (m_HasNaN[id] && (std::isnan(row[at.m_Check]) || std::isnan(row[at.m_Check + 1])))
            x_ThrowMissing(id);
    }
}

double CCfgRows::PairLogLik(const uint32_t* ids, const float* logWeights, size_t n,
                            const SRhoPoint& at, double* scratch) const
{
    // Each term as a logarithm t and a linear factor: the term is e^t times
    // the factor. Then the sum shifted by the largest t: one exponential per
    // term and one logarithm per pair.
    double* t = scratch;
    double* linear = scratch + n;
    // Treated as a batch of one pair, with the first n doubles of scratch for the logarithms and
    // the next n for the factors. With n = 0 the top is -inf, the sum is set to 1, and the result
    // is 0 + -inf = -inf.
    const double top = PairTerms(ids, logWeights, n, at, t, linear);
    const uint16_t count = static_cast<uint16_t>(n);
    double value;
    PairLogLiks(t, linear, &count, &top, 1, &value);
    return value;
}

double CCfgRows::PairTerms(const uint32_t* ids, const float* logWeights, size_t n,
                           const SRhoPoint& at, double* t, double* linear) const
{
    if (m_AnyNaN)
        CheckMissing(ids, n, at);
    if (n == 0)
        return kNegInf;
    t[0] = x_Term(ids[0], at, linear[0]);
    double top = t[0];
    for (size_t j = 1; j < n; ++j) {
        // The weights are stored from the second configuration on, hence j - 1; the first has an
        // implied weight of 0. The largest term is taken over the logarithms alone, without the
        // linear factors.
        t[j] = logWeights[j - 1] + x_Term(ids[j], at, linear[j]);
        if (t[j] > top)
            top = t[j];
    }
    return top;
}

void CCfgRows::PairLogLiks(double* t, const double* linear, const uint16_t* counts,
                           const double* tops, size_t pairs, double* out)
{
    // Shifted by each pair's largest term, then every exponential of the
    // batch in one call and every logarithm in another.
    size_t e = 0;
    // `e` is the start of pair k's terms: with counts 2, 3 and 1 the pairs start at 0, 2 and 5.
    for (size_t k = 0; k < pairs; ++k) {
        ShiftTerms(t + e, counts[k], tops[k]);
        e += counts[k];
    }
    ShiftedPairLogLiks(t, linear, counts, tops, pairs, out);
}

void CCfgRows::ShiftedPairLogLiks(double* t, const double* linear, const uint16_t* counts,
                                  const double* tops, size_t pairs, double* out)
{
    // The shift keeps small likelihoods from underflowing. Terms -1000 and -1000 + ln 0.5 with
    // factors 1 become 0 and ln 0.5, sum to 1.5, and give ln 1.5 - 1000, about -999.59, where
    // e^-1000 itself would be 0 in a double.
    ShiftedPairSums(t, linear, counts, tops, pairs, out);
    LogInPlace(out, pairs);
    for (size_t k = 0; k < pairs; ++k)
        out[k] += tops[k];
}

void CCfgRows::ShiftedPairSums(double* t, const double* linear, const uint16_t* counts,
                               const double* tops, size_t pairs, double* out)
{
    size_t e = 0;
    for (size_t k = 0; k < pairs; ++k)
        e += counts[k];
    ExpInPlace(t, e);
    e = 0;
    for (size_t k = 0; k < pairs; ++k) {
        double sum = 0;
        for (const size_t end = e + counts[k]; e < end; ++e)
            sum += t[e] * linear[e];
        // For a pair with no nonzero term, 1 has the logarithm 0, so adding the top afterwards
        // yields exactly -inf.
        out[k] = tops[k] == kNegInf ? 1 : sum;
    }
}

// Classifies the points once per distance so that the work per pair needs no such scan. Only the
// unbroken run at the start counts as prefix; a first-interval point after it clears both flags.
// With no points after the prefix both flags stay true.
CCfgRows::SPointsLayout CCfgRows::LayoutPoints(const SRhoPoint* at, size_t count)
{
    SPointsLayout points;
    points.m_At = at;
    points.m_Count = count;
    for (int kind = 0; kind < 2; ++kind) {
        size_t& prefix = points.m_Prefix[kind];
        while (prefix < count && at[prefix].m_Mode[kind] == SRhoPoint::eFirst)
            ++prefix;
        bool& between = points.m_Between[kind];
        for (size_t r = prefix; r < count && between; ++r)
            between = at[r].m_Mode[kind] == SRhoPoint::eBetween;
        bool& linear = points.m_Linear[kind];
        for (size_t r = prefix; r < count && linear; ++r)
            linear = at[r].m_Mode[kind] == SRhoPoint::eBetween ||
                     (at[r].m_Mode[kind] == SRhoPoint::eAt && at[r].m_Lo[kind] > 0);
        points.m_F[kind].assign(count + kPointsPad, 0);
        points.m_G[kind].assign(count + kPointsPad, 1);
        points.m_Pair[kind].assign(count + kPointsPad, 0);
        points.m_On[kind].assign(count + kPointsPad, 0);
        for (size_t r = 0; r < count; ++r) {
            const SRhoPoint& p = at[r];
            // A value on the grid is read as the second of the pair (m_Lo - 1, m_Lo), so the pair
            // stays inside the row even at the last grid value: with K = 4 and m_Lo = 3 the pair
            // starts at 2. At m_Lo = 0 there is no value before it, which is why m_Linear excludes
            // that case.
            const bool on = p.m_Mode[kind] == SRhoPoint::eAt && p.m_Lo[kind] > 0;
            points.m_F[kind][r] = p.m_F[kind];
            points.m_G[kind][r] = 1 - p.m_F[kind];
            points.m_Pair[kind][r] = static_cast<int32_t>(p.m_Lo[kind] - (on ? 1 : 0));
            points.m_On[kind][r] = on ? -1 : 0;
        }
    }
    return points;
}

// The three steps of x_PointsValues are inlined into it: the grid pass
// calls it for every pair, and as calls of their own they cost a fifth more.
inline __attribute__((always_inline)) CCfgRows::SPointsPlan CCfgRows::x_PlanPoints(
    const uint32_t* ids, size_t n, const SPointsLayout& points) const
{
    SPointsPlan plan;
    const size_t count = points.m_Count;
    plan.m_Count = count;
    bool kinds[2] = {false, false};
    // Only the kinds the pair really has may limit the shared prefix; a missing kind counts as
    // `count` below.
    for (size_t j = 0; j < n; ++j)
        kinds[m_Complete[ids[j]] ? 0 : 1] = true;
    for (int kind = 0; kind < 2; ++kind) {
        plan.m_Prefix[kind] = points.m_Prefix[kind];
        plan.m_Between[kind] = points.m_Between[kind];
    }
    plan.m_Shared =
        std::min(kinds[0] ? plan.m_Prefix[0] : count, kinds[1] ? plan.m_Prefix[1] : count);
    // With 10 points and prefixes of 4 (complete) and 3 (partial), a pair of both kinds shares 3
    // points, skips 2 and has 8 of its own: point 0 and points 3 to 9. Own(3) is then 1, right
    // after point 0.
    plan.m_Skip = plan.m_Shared > 1 ? plan.m_Shared - 1 : 0;
    plan.m_Own = count - plan.m_Skip;
    return plan;
}

inline bool CCfgRows::x_FastPoints(const uint32_t* ids, const float* logWeights, size_t n,
                                   const SPointsLayout& points, const SPointsPlan& plan,
                                   double* out, double* scratch, double* sums) const
{
    // Pairs of more configurations are rare: the scalar code serves them.
    const size_t kMaxCfgs = 64;
    if (n == 0 || n > kMaxCfgs || !GridKernelsAvailable())
        return false;
    SGridCfg cfgs[kMaxCfgs];
    for (size_t j = 0; j < n; ++j) {
        const uint32_t id = ids[j];
        const int kind = m_Complete[id] ? 0 : 1;
        // The kernels take finite values at two adjacent grid indices only, so one unsuitable row
        // sends the whole pair to the scalar code. Nothing has been written to the outputs by
        // then.
        if (!m_Finite[id] || !points.m_Linear[kind])
            return false;
        SGridCfg& c = cfgs[j];
        // Points into m_Values, so it holds only until the next Fill may resize it.
        c.m_Row = &m_Values[size_t(id) * m_K];
        c.m_W = j == 0 ? 0.0f : logWeights[j - 1];
        c.m_Scale = m_First[id].m_Scale;
        c.m_E0 = m_First[id].m_E0;
        c.m_E1 = m_First[id].m_E1;
        c.m_Kind = kind;
    }
    // With `sums` the tops go to `out` and the logarithm is left to the caller.
    if (sums != nullptr)
        GridPairTopsSums(cfgs, n, points, plan.m_Shared, scratch, out, sums);
    else
        GridPairLogLiks(cfgs, n, points, plan.m_Shared, scratch, out);
    return true;
}

inline __attribute__((always_inline)) void CCfgRows::x_PointTerms(uint32_t id, float w, size_t j,
                                                                  size_t n, const SRhoPoint* at,
                                                                  const SPointsPlan& plan,
                                                                  double* t, double* f) const
{
    // What x_Term reads of the row, read once for every point.
    const double* row = &m_Values[size_t(id) * m_K];
    const int kind = m_Complete[id] ? 0 : 1;
    const SFirst first = m_First[id];
    const size_t count = plan.m_Count;
    const size_t skip = plan.m_Skip;
    // First interval: the row's scale, and a factor that moves with rho.
    const size_t a = plan.m_Prefix[kind];
    // The factors differ at each point, so f has a row for every point r, while t has rows only
    // for points with terms of their own.
    for (size_t r = 0; r < a; ++r) {
        const double F = at[r].m_F[kind];
        f[r * n + j] = (1 - F) * first.m_E0 + F * first.m_E1;
    }
    if (a > 0)
        t[j] = w + first.m_Scale;
    // Points in this row's prefix but past the shared ones need their own logarithm, because
    // another row of the pair has left its first interval there. With a prefix of 4, 3 shared and
    // 2 skipped, point 3 goes to row 1 of t. Starting at 1 or later avoids rewriting point 0.
    for (size_t r = std::max<size_t>(plan.m_Shared, 1); r < a; ++r)
        t[(r - skip) * n + j] = w + first.m_Scale;
    if (plan.m_Between[kind] && m_Finite[id]) {
        // Finite values between two grid values: one plain interpolation per point.
        for (size_t r = a; r < count; ++r) {
            const SRhoPoint& p = at[r];
            f[r * n + j] = 1;
            t[(r - skip) * n + j] =
                w + InterpolateFiniteLogs(row[p.m_Lo[kind]], row[p.m_Lo[kind] + 1], p.m_F[kind]);
        }
        return;
    }
    // The general path, for rows with a value that is not finite or points of mixed modes. It
    // follows the same three cases as RowTerm.
    for (size_t r = a; r < count; ++r) {
        const SRhoPoint& p = at[r];
        const uint32_t lo = p.m_Lo[kind];
        double value;
        double factor = 1;
        switch (p.m_Mode[kind]) {
            case SRhoPoint::eAt:
                value = row[lo];
                break;
            case SRhoPoint::eBetween:
                value = InterpolateLogs(row[lo], row[lo + 1], p.m_F[kind]);
                break;
            default:
                value = first.m_Scale;
                factor = (1 - p.m_F[kind]) * first.m_E0 + p.m_F[kind] * first.m_E1;
                break;
        }
        f[r * n + j] = factor;
        t[(r - skip) * n + j] = w + value;
    }
}

inline __attribute__((always_inline)) void CCfgRows::x_SumPoints(size_t n, const SPointsPlan& plan,
                                                                 double* t, const double* f,
                                                                 double* tops, double* out)
{
    // As PairLogLiks: shifted by the largest term, every exponential in one
    // call, the sums, every logarithm in one call.
    for (size_t q = 0; q < plan.m_Own; ++q) {
        double* tq = t + q * n;
        double top = kNegInf;
        for (size_t j = 0; j < n; ++j)
            top = tq[j] > top ? tq[j] : top;
        tops[q] = top;
        // Subtracting here would turn the terms into NaN.
        if (top == kNegInf)
            continue;  // every term is -inf: they stay so
        for (size_t j = 0; j < n; ++j)
            tq[j] -= top;
    }
    ExpInPlace(t, plan.m_Own * n);
    // Shared points all read the exponentials of row 0 but multiply them by their own factors, so
    // one set of exponentials serves the whole prefix.
    for (size_t r = 0; r < plan.m_Count; ++r) {
        const size_t q = plan.Own(r);
        double sum = 0;
        for (size_t j = 0; j < n; ++j)
            sum += t[q * n + j] * f[r * n + j];
        out[r] = tops[q] == kNegInf ? 1 : sum;
    }
    LogInPlace(out, plan.m_Count);
    for (size_t r = 0; r < plan.m_Count; ++r)
        out[r] += tops[plan.Own(r)];
}

void CCfgRows::PairLogLikPoints(const uint32_t* ids, const float* logWeights, size_t n,
                                const SPointsLayout& points, double* out, double* scratch) const
{
    x_PointsValues(ids, logWeights, n, points, out, nullptr, scratch);
}

bool CCfgRows::PairTopsSumsPoints(const uint32_t* ids, const float* logWeights, size_t n,
                                  const SPointsLayout& points, double* tops, double* sums,
                                  double* scratch) const
{
    return x_PointsValues(ids, logWeights, n, points, tops, sums, scratch);
}

bool CCfgRows::x_PointsValues(const uint32_t* ids, const float* logWeights, size_t n,
                              const SPointsLayout& points, double* out, double* sums,
                              double* scratch) const
{
    const SRhoPoint* at = points.m_At;
    const size_t count = points.m_Count;
    // Done for all points before either path runs, so a missing value throws before any output is
    // written.
    if (m_AnyNaN)
        for (size_t r = 0; r < count; ++r)
            CheckMissing(ids, n, at[r]);
    const SPointsPlan plan = x_PlanPoints(ids, n, points);
    // The kernels have done the whole pair; the result tells the caller whether `out` holds tops
    // still to be combined with `sums`.
    if (x_FastPoints(ids, logWeights, n, points, plan, out, scratch, sums))
        return sums != nullptr;
    // Terms t[q n + j] of point q (point 0, then points shared .. count-1),
    // linear factors f[r n + j] of every point r, largest terms tops[q].
    double* t = scratch;
    double* f = scratch + n * plan.m_Own;
    double* tops = scratch + n * (plan.m_Own + count);
    for (size_t j = 0; j < n; ++j)
        x_PointTerms(ids[j], j == 0 ? 0.0f : logWeights[j - 1], j, n, at, plan, t, f);
    x_SumPoints(n, plan, t, f, tops, out);
    return false;
}

void CCfgRows::x_ThrowMissing(uint32_t id) const
{
    // The table names the failure itself when it is its rescaling.
    std::lock_guard<std::mutex> hold(m_Lock);
    // Throws by itself when the rescaling is the cause; otherwise control reaches the general
    // error below. The lock is not recursive, so callers must not hold it.
    m_Probs.CheckRescaled(m_Cfgs[id], m_Theta);
    throw std::runtime_error("The two-locus table has no value for configuration " +
                             std::to_string(id));
}
