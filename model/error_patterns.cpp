// The error-pattern enumeration with its two pruning rules, the standard
// orientation and the merge of equal configurations.
#include "model/error_patterns.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/nuvex_assert.hpp"
#include "common/vector_math.hpp"
#include "twolocus/log_math.hpp"

namespace {

/// Relative distance from the cut within which the quick product of a
/// pattern's probability (rounded differently from the product in
/// observation order, by at most a few hundred units in the last place for
/// the pairs the 8-bit counts allow) does not decide.
const double kQuickMargin = 1e-11;

/// Most bases of a pair that may take part in a pair of flips for the
/// one-pass enumeration (beyond, the pairs are many: the full one runs).
/// Deep pairs of good bases often have a few dozen; their pairs cost less
/// here than the sort and the enumeration of the full route.
const size_t kMaxPairBases = 48;

// Summed once per enumeration, which may run on several threads at once,
// while CountErrorPatterns has switched the counting on.
std::atomic<uint64_t> s_PatternCount{0};
std::atomic<bool> s_CountPatterns{false};

bool s_Counting()
{
    return s_CountPatterns.load(std::memory_order_relaxed);
}

// The eight counts as one number whose order is the unsigned byte-string
// order of the counts, e00 most significant: the bytes read big-endian.
uint64_t s_Key(const T2LocusConfig& cfg)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(RawKey(cfg));
#else
    uint64_t key = 0;
    for (int c = 0; c < 8; ++c)
        key = (key << 8) | cfg.m_Counts[c];
    return key;
#endif
}

T2LocusConfig s_FromKey(uint64_t key)
{
    T2LocusConfig cfg;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    key = __builtin_bswap64(key);
    std::memcpy(cfg.m_Counts, &key, sizeof key);
#else
    for (int c = 7; c >= 0; --c) {
        cfg.m_Counts[c] = static_cast<uint8_t>(key & 0xff);
        key >>= 8;
    }
#endif
    return cfg;
}

// What moving one chromosome from category `from` to `to` adds to s_Key.
uint64_t s_KeyDelta(E2LocusCat from, E2LocusCat to)
{
    const auto unit = [](E2LocusCat c) { return uint64_t(1) << (8 * (7 - int(c))); };
    return unit(to) - unit(from);
}

// The key deltas of a flip class (see EnumerateErrorPatterns): classes 4-7
// are single-site observations of that category, class 8 + 2 cat + atSite1
// an observation of a chromosome seen at both sites. Flipping a
// single-site base changes its allele; flipping one base of a chromosome
// seen at both changes that site's bit of the pair category (bit 1 the first
// site's, bit 0 the second's), and flipping both changes both bits.
struct SFlipDelta {
    uint64_t m_Flip = 0;  ///< this observation flipped alone
    uint64_t m_Both = 0;  ///< both observations of its chromosome flipped
};

std::array<SFlipDelta, 16> s_MakeFlipDeltas()
{
    static const E2LocusCat kSingle[8] = {e00, e01, e10, e11, e1x, e0x, ex1, ex0};
    std::array<SFlipDelta, 16> t{};
    for (int c = e0x; c <= ex1; ++c)
        t[c].m_Flip = s_KeyDelta(E2LocusCat(c), kSingle[c]);
    for (int c = e00; c <= e11; ++c) {
        for (int atSite1 = 0; atSite1 < 2; ++atSite1) {
            SFlipDelta& d = t[8 + 2 * c + atSite1];
            d.m_Flip = s_KeyDelta(E2LocusCat(c), E2LocusCat(atSite1 ? c ^ 2 : c ^ 1));
            d.m_Both = s_KeyDelta(E2LocusCat(c), E2LocusCat(c ^ 3));
        }
    }
    return t;
}
const std::array<SFlipDelta, 16> s_FlipDeltas = s_MakeFlipDeltas();

// The flip class of an observation: its category, and its site when the
// chromosome is seen at both (16 classes, one key delta each).
uint8_t s_FlipClass(const SQualChr& o)
{
    const bool paired = o.m_Mate != nullptr;
    NUVEX_ASSERT(paired ? o.m_Cat <= e11 : o.m_Cat >= e0x);
    return static_cast<uint8_t>(paired ? 8 + 2 * o.m_Cat + o.m_AtSite1 : o.m_Cat);
}

// Whether the one-pass enumeration can take a base of error probability e:
// not more likely wrong than right, and not subnormal (false for NaN).
bool s_FewFlipsUsable(double e)
{
    return e <= 0.5 && e >= DBL_MIN;
}

// Per q-score below kSize: the error probability (QualToErr), its ratio to
// the probability of a right base, and s_FewFlipsUsable of it.
struct SQualRatios {
    static constexpr uint16_t kSize = 256;
    double m_Err[kSize];
    double m_Ratio[kSize];
    bool m_Usable[kSize];
};

SQualRatios s_MakeQualRatios()
{
    SQualRatios t{};
    for (uint16_t q = 0; q < SQualRatios::kSize; ++q) {
        const double e = QualToErr(q);
        t.m_Err[q] = e;
        t.m_Ratio[q] = e / (1 - e);
        t.m_Usable[q] = s_FewFlipsUsable(e);
    }
    return t;
}
// Made at first use: QualToErr's own table is another file's static.
const SQualRatios& s_QualRatios()
{
    static const SQualRatios table = s_MakeQualRatios();
    return table;
}

// Lexicographic successor of the ascending j-subset `c` of {0..n-1}; false
// after the last one.
bool s_Next(std::vector<uint32_t>& c, uint32_t n)
{
    const uint32_t j = static_cast<uint32_t>(c.size());
    uint32_t i = j;
    while (i > 0 && c[i - 1] == n - j + (i - 1))
        --i;
    if (i == 0)
        return false;
    ++c[i - 1];
    for (uint32_t t = i; t < j; ++t)
        c[t] = c[t - 1] + 1;
    return true;
}

// Keeps in top (largest first) the three largest of the values given so
// far, by a min-max network (no branch to mispredict; values are finite).
inline void s_KeepTop(double top[3], double x)
{
    const double hi0 = std::max(top[0], x);
    x = std::min(top[0], x);
    const double hi1 = std::max(top[1], x);
    x = std::min(top[1], x);
    top[2] = std::max(top[2], x);
    top[0] = hi0;
    top[1] = hi1;
}

// The cut of the one-pass enumeration of a pair, and whether pairs of
// flips may pass.
struct SFewFlipsCut {
    double m_Cut = 0;      ///< a pattern passes above this probability
    double m_Margin = 0;   ///< within this of the cut, the one pass does not decide
    double m_Top0 = 0;     ///< the largest ratio
    bool m_Pairs = false;  ///< some pair of flips may pass
};

// The cut of a pair of n observations whose error-free pattern has
// probability allRight and whose largest ratios are top; false when the
// one pass cannot take the pair (the cut not a normal number, or three
// flips that may pass).
bool s_FewFlipsCut(size_t n, double allRight, const double top[3], double smallProb,
                   SFewFlipsCut& out)
{
    const double cut = smallProb * allRight;
    if (!std::isnormal(allRight) || !std::isnormal(cut))
        return false;
    // The products here are rounded otherwise than in observation order:
    // twice the enumeration's margin keeps every decision on the side it
    // takes there.
    const double margin = 2 * kQuickMargin * cut;
    // The likeliest three flips fall clearly below the cut: so does every
    // larger pattern.
    if (n >= 3 && !(allRight * top[0] * top[1] * top[2] < cut - margin))
        return false;
    out.m_Cut = cut;
    out.m_Margin = margin;
    out.m_Top0 = top[0];
    // A pair of flips can pass only with bases that pass with the likeliest.
    out.m_Pairs = n >= 2 && !(allRight * top[0] * top[1] < cut - margin);
    return true;
}

}  // namespace

void CountErrorPatterns(bool on)
{
    s_CountPatterns.store(on, std::memory_order_relaxed);
}

uint64_t ErrorPatternCount()
{
    return s_PatternCount.load(std::memory_order_relaxed);
}

namespace {

// The body of StandardOrientation, inlined into the enumeration's loop over
// the configurations it found.
inline __attribute__((always_inline)) void s_Orient(T2LocusConfig& cfg)
{
    uint8_t* c = cfg.m_Counts;
    auto relabel1 = [c] {
        std::swap(c[e00], c[e10]);
        std::swap(c[e01], c[e11]);
        std::swap(c[e0x], c[e1x]);
    };
    auto relabel2 = [c] {
        std::swap(c[e00], c[e01]);
        std::swap(c[e10], c[e11]);
        std::swap(c[ex0], c[ex1]);
    };
    auto site1Minor = [c] { return unsigned(c[e10]) + c[e11] + c[e1x]; };
    auto site1Major = [c] { return unsigned(c[e00]) + c[e01] + c[e0x]; };

    if (site1Minor() > site1Major())
        relabel1();
    const unsigned b1 = unsigned(c[e01]) + c[e11] + c[ex1];
    const unsigned b0 = unsigned(c[e00]) + c[e10] + c[ex0];
    if (b1 > b0 || (b1 == b0 && c[e01] > c[e00]))
        relabel2();
    if (site1Minor() == site1Major() && c[e10] > c[e00])
        relabel1();
    if (unsigned(c[e10]) + c[e1x] < unsigned(c[e01]) + c[ex1]) {
        std::swap(c[e01], c[e10]);
        std::swap(c[e0x], c[ex0]);
        std::swap(c[e1x], c[ex1]);
    }
}

}  // namespace

void StandardOrientation(T2LocusConfig& cfg)
{
    s_Orient(cfg);
}

namespace {

// Probability of the single most probable error pattern: every base with
// error probability above one half wrong, every other one right.
double s_BestPattern(const std::vector<SQualChr*>& obs)
{
    double best = 1;
    for (const SQualChr* o : obs)
        best *= std::max(o->m_Err, 1 - o->m_Err);
    return best;
}

}  // namespace

bool BestPatternPasses(const CQualCfg& qc, double smallProb)
{
    // Every factor of the best pattern is at least one half, so below 1000
    // observations it is a normal number, and a cut of at most half of it
    // lies strictly below it: no need to compute it.
    if (smallProb <= 0.5 && qc.GetObs().size() < 1000)
        return true;
    const double best = s_BestPattern(qc.GetObs());
    return best > smallProb * best;
}

namespace {

/// The pruned enumeration of the error subsets of one site pair. The
/// observations are sorted from most to least likely wrong, so flipping an
/// earlier one gives the more probable pattern: within a level (subsets of
/// one size j, in lexicographic order) a subset whose last run of
/// consecutive positions is moved right becomes less probable, and past the
/// h observations more likely wrong than right, a level's first subset is
/// the most probable of that level and of every level above. One object per
/// thread; its buffers are reused from pair to pair.
class CErrorPatternEnumerator {
public:
    /// EnumerateErrorPatterns.
    void Enumerate(const CQualCfg& qc, double smallProb, TWeightedCfgs& out);
    /// EnumerateFewFlips.
    bool FewFlips(const CQualCfg& qc, double smallProb, TWeightedCfgs& out);
    /// EnumerateFewFlipsCalls.
    bool FewFlipsCalls(const std::vector<SBaseCall>& calls1, const std::vector<SBaseCall>& calls2,
                       const SFewFlipsLimits& limits, TWeightedCfgs& out, unsigned& chrCount);
    /// EnumerateFewFlipsSites.
    bool FewFlipsSites(const SSiteCalls& site1, const SSiteCalls& site2,
                       const SFewFlipsLimits& limits, TWeightedCfgs& out, unsigned& chrCount);

private:
    /// What a rejected subset says of the subsets after it.
    enum EAfterReject {
        eSkipRun,   ///< skip the subsets that only move its last run right
        eEndLevel,  ///< no later subset of this size passes
        eEndAll     ///< no later subset of any size passes
    };

    /// FewFlips on the first n entries of m_Ratio and m_Class (observations
    /// in any order, none more likely wrong than right) whose error-free
    /// pattern has probability allRight, with the cut s_FewFlipsCut gave for
    /// them; isMate(a, b) tells whether observations a < b are one
    /// chromosome's.
    template <class TIsMate>
    bool x_FewFlipsCore(const T2LocusConfig& observed, size_t n, double allRight,
                        const SFewFlipsCut& gate, TWeightedCfgs& out, const TIsMate& isMate);
    /// Flat copies of the observations, the cut and the observed key.
    void x_Load(const CQualCfg& qc, double smallProb);
    /// Enumerates the subsets of size j; false when the enumeration ends.
    bool x_Level(uint32_t j);
    /// Level 1: single flips, without the subset bookkeeping.
    bool x_SingleFlips();
    /// Level 2: pairs of flips, without the subset bookkeeping.
    bool x_FlipPairs();
    /// Any level, by lexicographic successors of m_Chosen.
    bool x_Subsets(uint32_t j);

    /// Counts one evaluated pattern (m_Chosen) with quick product `quickP`;
    /// true when it passes the cut, with its probability in `p`.
    bool x_Passes(double quickP, double& p);
    /// The pruning rule for a rejected subset of size j whose first and last
    /// positions are `first` and `last` (0 and 0 for j = 0).
    EAfterReject x_AfterReject(uint32_t first, uint32_t last, uint32_t j) const;
    /// Moves the last run of m_Chosen (size j) to the end, so that the next
    /// successor is the first subset that changes a position before it.
    void x_SkipLastRun(uint32_t j);
    /// The product in observation order of the pattern m_Chosen.
    double x_ExactProbability() const;

    /// Adds p to the configuration `key`, found before or new.
    void x_AddFound(uint64_t key, double p);
    /// The patterns the full enumeration evaluates for a pair FewFlips took:
    /// `accepted` single flips, the bases that may pair in m_Chosen.
    uint64_t x_FullPatternCount(size_t n, uint64_t accepted, double allRight, double cut);
    /// Accepts a single flip of an observation of flip class `cls`.
    void x_AcceptSingle(uint8_t cls, double p);
    /// The observed configuration's key and depth; no configuration found yet.
    void x_StartFound(const T2LocusConfig& observed);
    /// Accepts the pattern m_Chosen, whatever its size.
    void x_AcceptSubset(double p);
    /// A configuration's key, its key in standard orientation and the ln
    /// multinomial coefficient of its counts.
    struct SOrientedKey {
        uint64_t m_Key = 0;  ///< 0 (no configuration has depth 0): a free slot
        uint64_t m_Oriented = 0;
        double m_LnCoef = 0;
    };
    /// Slots of the table of recent keys, as a power of two.
    static constexpr unsigned kOrientedBits = 13;

    /// The orientation of the configuration `key` (of depth m_LnFactN's).
    const SOrientedKey& x_Oriented(uint64_t key);
    /// The found configurations in standard orientation, merged, sorted, with
    /// their log weights less the multinomial coefficients, appended to out.
    void x_Emit(TWeightedCfgs& out);

    /// How x_Emit turns one list of found configurations (m_Found's keys in
    /// their order) into its output.
    struct SEmitPlan {
        static constexpr size_t kMost = 24;  ///< longest list planned
        uint32_t m_Found = 0;                ///< the list's length (0: a free slot)
        uint32_t m_Oriented = 0;             ///< distinct oriented configurations
        uint64_t m_Keys[kMost];              ///< the list
        uint8_t m_Slot[kMost];        ///< per entry: its oriented configuration, by first meeting
        uint8_t m_Rank[kMost];        ///< per oriented configuration: its place in the output
        uint64_t m_RankedKey[kMost];  ///< the oriented configurations, ascending
        double m_RankedCoef[kMost];   ///< their ln multinomial coefficients
    };
    /// Slots of the table of plans, as a power of two.
    static constexpr unsigned kPlanBits = 10;
    /// Makes the plan of m_Found into `plan`.
    void x_MakePlan(SEmitPlan& plan);
    /// x_Emit for a list too long to plan.
    void x_EmitUnplanned(TWeightedCfgs& out);
    std::vector<SEmitPlan> m_Plans;  ///< recent plans by a hash of the list

    // Per observation k: its error probability, 1 - it, their ratio, the
    // index of its mate (-1 for none), its flip class, and what flipping it
    // adds to the configuration's key (s_Key): alone (m_Flip[k]), or for
    // the first of a chromosome's two observations when both are flipped
    // (m_Both[k]). Counts stay within a byte in every configuration
    // reached, so byte-wise sums carry nothing.
    std::vector<double> m_Err, m_Right, m_Ratio;
    std::vector<int32_t> m_Mate;
    std::vector<uint8_t> m_Class;
    std::vector<uint64_t> m_Flip, m_Both;

    SSiteCalls m_Site1, m_Site2;     ///< FewFlipsCalls's sites
    std::vector<uint32_t> m_Chosen;  ///< the current subset, ascending
    std::vector<uint8_t> m_InSet;    ///< 1 for the observations of m_Chosen while accepting
    // Distinct configurations (before orientation) in discovery order with
    // their summed probabilities; few per pair, so a linear search beats a
    // tree. Single flips find theirs through m_ClassSlot: each flip class has
    // its own key delta, and no key of j = 0 or 1 meets another.
    std::vector<std::pair<uint64_t, double>> m_Found, m_Oriented;
    std::vector<double> m_Weights;
    std::vector<double> m_OrientedCoef;        ///< per m_Oriented entry: its ln coefficient
    std::vector<size_t> m_Sorted;              ///< m_Oriented's indices in ascending key order
    std::vector<SOrientedKey> m_OrientedKeys;  ///< recent keys by a hash of the key
    int32_t m_ClassSlot[16];

    uint32_t m_N = 0;       ///< observations
    uint32_t m_H = 0;       ///< observations more likely wrong than right
    double m_Cut = 0;       ///< a pattern passes above this probability
    double m_AllRight = 1;  ///< the pattern of no flip
    bool m_Quick = true;    ///< quick products are usable (every factor normal)
    uint64_t m_ObservedKey = 0;
    double m_LnFactN = 0;     ///< ln of the factorial of the depth
    uint64_t m_Patterns = 0;  ///< subsets evaluated
};

void CErrorPatternEnumerator::Enumerate(const CQualCfg& qc, double smallProb, TWeightedCfgs& out)
{
    NUVEX_ASSERT(!qc.IsOverfull());
    x_Load(qc, smallProb);
    for (uint32_t j = 0; j <= m_N; ++j)
        if (!x_Level(j))
            break;
    if (s_Counting())
        s_PatternCount.fetch_add(m_Patterns, std::memory_order_relaxed);
    x_Emit(out);
}

bool CErrorPatternEnumerator::FewFlips(const CQualCfg& qc, double smallProb, TWeightedCfgs& out)
{
    NUVEX_ASSERT(!qc.IsOverfull());
    const std::vector<SQualChr*>& obs = qc.GetObs();
    const size_t n = obs.size();
    // With no base more likely wrong than right the best pattern is the one
    // of no flip (allRight), which passes any cut of at most half of it.
    if (!(smallProb <= 0.5) || n == 0)
        return false;
    // allRight as the one pass from the calls takes it: each site's product
    // in observation order, then the two multiplied.
    double right[2] = {1, 1};
    double top[3] = {0, 0, 0};
    m_Ratio.resize(n);
    m_Class.resize(n);
    for (size_t k = 0; k < n; ++k) {
        const double e = obs[k]->m_Err;
        const double r = 1 - e;
        if (!s_FewFlipsUsable(e))
            return false;
        right[obs[k]->m_AtSite1 ? 0 : 1] *= r;
        m_Ratio[k] = e / r;
        s_KeepTop(top, m_Ratio[k]);
        m_Class[k] = s_FlipClass(*obs[k]);
    }
    const double allRight = right[0] * right[1];
    SFewFlipsCut cut;
    if (!s_FewFlipsCut(n, allRight, top, smallProb, cut))
        return false;
    return x_FewFlipsCore(qc.GetCfg(), n, allRight, cut, out,
                          [&obs](uint32_t a, uint32_t b) { return obs[a]->m_Mate == obs[b]; });
}

bool CErrorPatternEnumerator::FewFlipsSites(const SSiteCalls& site1, const SSiteCalls& site2,
                                            const SFewFlipsLimits& limits, TWeightedCfgs& out,
                                            unsigned& chrCount)
{
    // Everything that depends on the two sites alone is decided before
    // their calls are merged: a base the one pass cannot take, too many bad
    // bases, three flips that may pass.
    if (!(limits.m_SmallProb <= 0.5) || !site1.m_Usable || !site2.m_Usable ||
        site1.m_Bad + site2.m_Bad > limits.m_MaxBad)
        return false;
    const size_t n1 = site1.m_Chr.size();
    const size_t n2 = site2.m_Chr.size();
    const size_t most = n1 + n2;
    const double allRight = site1.m_AllRight * site2.m_AllRight;
    double top[3] = {site1.m_Top[0], site1.m_Top[1], site1.m_Top[2]};
    for (const double r : site2.m_Top)
        s_KeepTop(top, r);
    SFewFlipsCut cut;
    if (!s_FewFlipsCut(most, allRight, top, limits.m_SmallProb, cut))
        return false;
    if (m_Ratio.size() < most)
        m_Ratio.resize(most);
    if (m_Class.size() < most)
        m_Class.resize(most);
    if (m_Mate.size() < most)
        m_Mate.resize(most);
    double* const ratio = m_Ratio.data();
    uint8_t* const cls = m_Class.data();
    int32_t* const mate = m_Mate.data();
    uint32_t wide[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const uint32_t* const chr1 = site1.m_Chr.data();
    const uint32_t* const chr2 = site2.m_Chr.data();
    const uint8_t* const alt1 = site1.m_Alt.data();
    const uint8_t* const alt2 = site2.m_Alt.data();
    uint32_t k = 0;
    // A chromosome seen at one site: category c, the call's ratio r.
    const auto single = [&](int c, double r) {
        ratio[k] = r;
        cls[k] = static_cast<uint8_t>(c);
        mate[k] = -1;
        ++wide[c];
        ++k;
    };
    const auto single1 = [&](size_t i) { single(e0x + alt1[i], site1.m_Ratio[i]); };
    const auto single2 = [&](size_t i) { single(ex0 + alt2[i], site2.m_Ratio[i]); };
    // The merge of CQualCfg::AssignUnsorted: by chromosome, a chromosome
    // seen at both sites as its first site's observation then its second's.
    size_t i1 = 0;
    size_t i2 = 0;
    while (i1 < n1 && i2 < n2) {
        if (chr1[i1] < chr2[i2]) {
            single1(i1++);
        } else if (chr2[i2] < chr1[i1]) {
            single2(i2++);
        } else {
            const int c = 2 * alt1[i1] | alt2[i2];
            ratio[k] = site1.m_Ratio[i1];
            cls[k] = static_cast<uint8_t>(8 + 2 * c + 1);
            mate[k] = static_cast<int32_t>(k + 1);
            ratio[k + 1] = site2.m_Ratio[i2];
            cls[k + 1] = static_cast<uint8_t>(8 + 2 * c);
            mate[k + 1] = -1;
            ++wide[c];
            k += 2;
            ++i1;
            ++i2;
        }
    }
    while (i1 < n1)
        single1(i1++);
    while (i2 < n2)
        single2(i2++);
    // ComputeSitePair's conditions for EnumerateFewFlips: not too deep, a
    // chromosome seen at both sites.
    const uint32_t pairs = wide[e00] + wide[e01] + wide[e10] + wide[e11];
    chrCount = pairs + wide[e0x] + wide[e1x] + wide[ex0] + wide[ex1];
    if (pairs > 255 || wide[e0x] + wide[e1x] > 255 || wide[ex0] + wide[ex1] > 255 ||
        chrCount > limits.m_MaxDepth || pairs == 0)
        return false;
    T2LocusConfig observed;
    for (int c = 0; c < 8; ++c)
        observed.m_Counts[c] = static_cast<uint8_t>(wide[c]);
    return x_FewFlipsCore(observed, k, allRight, cut, out,
                          [mate](uint32_t a, uint32_t b) { return mate[a] == int32_t(b); });
}

bool CErrorPatternEnumerator::FewFlipsCalls(const std::vector<SBaseCall>& calls1,
                                            const std::vector<SBaseCall>& calls2,
                                            const SFewFlipsLimits& limits, TWeightedCfgs& out,
                                            unsigned& chrCount)
{
    NUVEX_ASSERT(!calls1.empty() && !calls2.empty());
    PrepareSiteCalls(calls1, limits.m_BadProb, m_Site1);
    PrepareSiteCalls(calls2, limits.m_BadProb, m_Site2);
    return FewFlipsSites(m_Site1, m_Site2, limits, out, chrCount);
}

template <class TIsMate>
bool CErrorPatternEnumerator::x_FewFlipsCore(const T2LocusConfig& observed, size_t n,
                                             double allRight, const SFewFlipsCut& gate,
                                             TWeightedCfgs& out, const TIsMate& isMate)
{
    const double cut = gate.m_Cut;
    const double margin = gate.m_Margin;
    const double top0 = gate.m_Top0;
    const bool pairs = gate.m_Pairs;
    x_StartFound(observed);
    m_Found.emplace_back(m_ObservedKey, allRight);
    m_Chosen.clear();  // the bases that may take part in a pair
    uint64_t accepted = 0;
    for (size_t k = 0; k < n; ++k) {
        const double p = allRight * m_Ratio[k];
        if (std::fabs(p - cut) <= margin)
            return false;
        if (pairs && !(p * top0 < cut - margin)) {
            if (m_Chosen.size() == kMaxPairBases)
                return false;
            m_Chosen.push_back(static_cast<uint32_t>(k));
        }
        if (!(p > cut))
            continue;
        ++accepted;
        x_AcceptSingle(m_Class[k], p);
    }
    // The pairs of flips by falling ratios (ties in observation order): a
    // pair's probability falls along its row and down the rows, so a pair
    // clearly below the cut ends its row, and as a row's first the walk.
    const size_t m = m_Chosen.size();
    uint32_t* const chosen = m_Chosen.data();
    for (size_t i = 1; i < m; ++i) {
        const uint32_t k = chosen[i];
        const double r = m_Ratio[k];
        size_t at = i;
        for (; at > 0 && m_Ratio[chosen[at - 1]] < r; --at)
            chosen[at] = chosen[at - 1];
        chosen[at] = k;
    }
    for (size_t i = 0; i + 1 < m; ++i) {
        const uint32_t a = chosen[i];
        const uint8_t ca = m_Class[a];
        const double pa = allRight * m_Ratio[a];
        size_t j = i + 1;
        for (; j < m; ++j) {
            const uint32_t b = chosen[j];
            const double p = pa * m_Ratio[b];
            if (p < cut - margin)
                break;
            if (std::fabs(p - cut) <= margin)
                return false;
            if (!(p > cut))
                continue;
            // Of a chromosome's two observations, the first in observation
            // order flips both.
            const uint32_t lo = std::min(a, b);
            const uint64_t delta = isMate(lo, std::max(a, b))
                                       ? s_FlipDeltas[m_Class[lo]].m_Both
                                       : s_FlipDeltas[ca].m_Flip + s_FlipDeltas[m_Class[b]].m_Flip;
            x_AddFound(m_ObservedKey + delta, p);
        }
        if (j == i + 1)
            break;
    }
    if (s_Counting())
        s_PatternCount.fetch_add(x_FullPatternCount(n, accepted, allRight, cut),
                                 std::memory_order_relaxed);
    x_Emit(out);
    return true;
}

uint64_t CErrorPatternEnumerator::x_FullPatternCount(size_t n, uint64_t accepted, double allRight,
                                                     double cut)
{
    // The ratios of the bases that may pair, largest first (m_Chosen is in
    // falling ratio already): the head of the sorted observations, which the
    // pairs level walks.
    m_Weights.clear();
    for (uint32_t k : m_Chosen)
        m_Weights.push_back(m_Ratio[k]);
    const size_t m = m_Weights.size();
    // No flip, the accepted single flips and the first rejected one.
    uint64_t count = 1 + accepted + (accepted < n ? 1 : 0);
    if (accepted == 0 || n < 2)
        return count;  // a rejected first single flip ends the enumeration
    // The pairs level: each first base's accepted pairs and the rejection
    // that ends them; a rejected neighbour pair ends the level, and the
    // enumeration when it is the first.
    for (size_t a = 0; a + 1 < n; ++a) {
        size_t b = a + 1;
        while (b < n && b < m && allRight * m_Weights[a] * m_Weights[b] > cut) {
            ++count;
            ++b;
        }
        if (b == n)
            continue;
        ++count;
        if (b == a + 1)
            return a == 0 ? count : count + (n >= 3 ? 1 : 0);
    }
    return count + (n >= 3 ? 1 : 0);  // the first triple, rejected
}

void CErrorPatternEnumerator::x_Load(const CQualCfg& qc, double smallProb)
{
    const std::vector<SQualChr*>& obs = qc.GetObs();
    const uint32_t n = static_cast<uint32_t>(obs.size());
    m_N = n;
    m_Err.resize(n);
    m_Right.resize(n);
    m_Ratio.resize(n);
    m_Mate.resize(n);
    m_Flip.resize(n);
    m_Both.resize(n);
    m_Class.resize(n);

    // A pattern's probability is the product of err over the chosen
    // observations and right over the others; with every factor a normal
    // number it is also allRight times the chosen ratios err / right, which
    // takes j multiplications instead of n.
    m_H = 0;
    double best = 1;  // the most probable pattern (as s_BestPattern)
    m_AllRight = 1;
    m_Quick = true;
    for (uint32_t k = 0; k < n; ++k) {
        const SQualChr& o = *obs[k];
        const double e = o.m_Err;
        const double r = 1 - e;
        m_Err[k] = e;
        m_Right[k] = r;
        if (e > 0.5)
            ++m_H;
        best *= std::max(e, r);
        // Both lie in [0, 1]: normal means at least DBL_MIN.
        m_Quick &= (e >= DBL_MIN) & (r >= DBL_MIN);
        m_Ratio[k] = e / r;
        m_AllRight *= r;

        const uint8_t cls = s_FlipClass(o);
        m_Mate[k] = o.m_Mate != nullptr ? static_cast<int32_t>(o.m_Mate->m_Index) : -1;
        m_Class[k] = cls;
        m_Flip[k] = s_FlipDeltas[cls].m_Flip;
        m_Both[k] = s_FlipDeltas[cls].m_Both;
    }
    m_Cut = smallProb * best;
    m_Quick = m_Quick && std::isnormal(m_AllRight) && std::isnormal(m_Cut);

    x_StartFound(qc.GetCfg());
    m_Chosen.clear();
    m_InSet.assign(n, 0);
    m_Patterns = 0;
}

bool CErrorPatternEnumerator::x_Level(uint32_t j)
{
    m_Chosen.resize(j);
    for (uint32_t t = 0; t < j; ++t)
        m_Chosen[t] = t;
    if (j == 1)
        return x_SingleFlips();
    if (j == 2)
        return x_FlipPairs();
    return x_Subsets(j);
}

inline bool CErrorPatternEnumerator::x_Passes(double quickP, double& p)
{
    ++m_Patterns;
    // The quick product decides unless it lies within its rounding of the
    // cut, where the product in observation order decides.
    p = m_Quick && std::fabs(quickP - m_Cut) > kQuickMargin * m_Cut ? quickP : x_ExactProbability();
    return p > m_Cut;
}

inline CErrorPatternEnumerator::EAfterReject CErrorPatternEnumerator::x_AfterReject(
    uint32_t first, uint32_t last, uint32_t j) const
{
    // A subset of two or more runs: every later one that keeps the positions
    // before its last run and moves that run right is less probable.
    if (j > 0 && last - first != j - 1)
        return eSkipRun;
    // One run: every later subset of the level is less probable; when it is
    // the level's first subset and the level lies above h, every larger one is.
    return first == 0 && j > m_H ? eEndAll : eEndLevel;
}

void CErrorPatternEnumerator::x_SkipLastRun(uint32_t j)
{
    uint32_t run = 1;
    while (run < j && m_Chosen[j - 1 - run] + 1 == m_Chosen[j - run])
        ++run;
    for (uint32_t r = 0; r < run; ++r)
        m_Chosen[j - run + r] = m_N - run + r;
}

double CErrorPatternEnumerator::x_ExactProbability() const
{
    double p = 1;
    uint32_t t = 0;
    const uint32_t j = static_cast<uint32_t>(m_Chosen.size());
    for (uint32_t k = 0; k < m_N; ++k) {
        if (t < j && m_Chosen[t] == k) {
            p *= m_Err[k];
            ++t;
        } else {
            p *= m_Right[k];
        }
    }
    return p;
}

bool CErrorPatternEnumerator::x_SingleFlips()
{
    for (uint32_t k = 0; k < m_N; ++k) {
        m_Chosen[0] = k;
        double p;
        if (x_Passes(m_AllRight * m_Ratio[k], p)) {
            x_AcceptSingle(m_Class[k], p);
            continue;
        }
        return x_AfterReject(k, k, 1) != eEndAll;
    }
    return true;
}

bool CErrorPatternEnumerator::x_FlipPairs()
{
    for (uint32_t a = 0; a + 1 < m_N; ++a) {
        const double pa = m_AllRight * m_Ratio[a];
        for (uint32_t b = a + 1; b < m_N; ++b) {
            m_Chosen[0] = a;
            m_Chosen[1] = b;
            double p;
            if (x_Passes(pa * m_Ratio[b], p)) {
                x_AddFound(
                    m_ObservedKey +
                        (m_Mate[a] == static_cast<int32_t>(b) ? m_Both[a] : m_Flip[a] + m_Flip[b]),
                    p);
                continue;
            }
            const EAfterReject next = x_AfterReject(a, b, 2);
            if (next != eSkipRun)
                return next != eEndAll;
            break;  // the next a
        }
    }
    return true;
}

bool CErrorPatternEnumerator::x_Subsets(uint32_t j)
{
    for (;;) {
        double quickP = m_AllRight;
        if (m_Quick)
            for (uint32_t t = 0; t < j; ++t)
                quickP *= m_Ratio[m_Chosen[t]];
        double p;
        if (x_Passes(quickP, p)) {
            x_AcceptSubset(p);
        } else {
            const EAfterReject next =
                x_AfterReject(j > 0 ? m_Chosen[0] : 0, j > 0 ? m_Chosen[j - 1] : 0, j);
            if (next != eSkipRun)
                return next != eEndAll;
            x_SkipLastRun(j);
        }
        if (!s_Next(m_Chosen, m_N))
            return true;
    }
}

inline void CErrorPatternEnumerator::x_AddFound(uint64_t key, double p)
{
    for (auto& entry : m_Found) {
        if (entry.first == key) {
            entry.second += p;
            return;
        }
    }
    m_Found.emplace_back(key, p);
}

inline void CErrorPatternEnumerator::x_AcceptSingle(uint8_t cls, double p)
{
    int32_t& slot = m_ClassSlot[cls];
    if (slot >= 0) {
        m_Found[static_cast<size_t>(slot)].second += p;
    } else {
        slot = static_cast<int32_t>(m_Found.size());
        m_Found.emplace_back(m_ObservedKey + s_FlipDeltas[cls].m_Flip, p);
    }
}

void CErrorPatternEnumerator::x_StartFound(const T2LocusConfig& observed)
{
    unsigned total = 0;
    for (uint8_t count : observed.m_Counts)
        total += count;
    m_LnFactN = LnFactTable()[total];
    m_ObservedKey = s_Key(observed);
    m_Found.clear();
    std::fill(std::begin(m_ClassSlot), std::end(m_ClassSlot), -1);
}

void CErrorPatternEnumerator::x_AcceptSubset(double p)
{
    uint64_t key = m_ObservedKey;
    for (uint32_t k : m_Chosen)
        m_InSet[k] = 1;
    for (uint32_t k : m_Chosen) {
        if (m_Mate[k] < 0 || !m_InSet[static_cast<uint32_t>(m_Mate[k])])
            key += m_Flip[k];
        else if (static_cast<int32_t>(k) < m_Mate[k])
            key += m_Both[k];  // the mate with the smaller index flips both sites
    }
    for (uint32_t k : m_Chosen)
        m_InSet[k] = 0;
    x_AddFound(key, p);
}

inline const CErrorPatternEnumerator::SOrientedKey& CErrorPatternEnumerator::x_Oriented(
    uint64_t key)
{
    // Neighbouring pairs find mostly the same configurations: a
    // direct-mapped table of recent keys spares their orientation.
    uint64_t h = key ^ key >> 29;
    h *= 0xff51afd7ed558ccdULL;
    SOrientedKey& slot = m_OrientedKeys[h >> (64 - kOrientedBits)];
    if (slot.m_Key == key)
        return slot;
    T2LocusConfig cfg = s_FromKey(key);
    s_Orient(cfg);
    slot.m_Key = key;
    slot.m_Oriented = s_Key(cfg);
    // ln of the multinomial coefficient of the oriented counts.
    const std::vector<double>& lnFact = LnFactTable();
    double lnCoef = m_LnFactN;
    for (int c = 0; c < 8; ++c)
        lnCoef -= lnFact[cfg.m_Counts[c]];
    slot.m_LnCoef = lnCoef;
    return slot;
}

void CErrorPatternEnumerator::x_Emit(TWeightedCfgs& out)
{
    if (m_OrientedKeys.empty()) {
        m_OrientedKeys.resize(size_t(1) << kOrientedBits);
        m_Plans.resize(size_t(1) << kPlanBits);
    }
    // Neighbouring pairs often find the same configurations in the same
    // order: the plan of such a list (where each one's probability goes in
    // the oriented list, and that list's order and coefficients) is made once.
    const size_t n = m_Found.size();
    SEmitPlan* plan = nullptr;
    if (n <= SEmitPlan::kMost) {
        uint64_t h = n;
        for (const auto& entry : m_Found)
            h = (h ^ entry.first) * 0x9E3779B97F4A7C15ULL;
        SEmitPlan& slot = m_Plans[h >> (64 - kPlanBits)];
        bool same = slot.m_Found == n;
        for (size_t i = 0; same && i < n; ++i)
            same = slot.m_Keys[i] == m_Found[i].first;
        if (!same)
            x_MakePlan(slot);
        plan = &slot;
    }
    if (plan == nullptr) {
        x_EmitUnplanned(out);
        return;
    }
    // The probabilities summed per oriented configuration in discovery order
    // (as the unplanned way adds them), placed by rank.
    const size_t m = plan->m_Oriented;
    m_Weights.resize(m);
    double sums[SEmitPlan::kMost];
    for (size_t a = 0; a < m; ++a)
        sums[a] = 0;
    for (size_t i = 0; i < n; ++i)
        sums[plan->m_Slot[i]] += m_Found[i].second;
    for (size_t a = 0; a < m; ++a)
        m_Weights[plan->m_Rank[a]] = sums[a];
    LogInPlace(m_Weights.data(), m);
    out.reserve(out.size() + m);
    for (size_t r = 0; r < m; ++r)
        out.emplace_back(s_FromKey(plan->m_RankedKey[r]), m_Weights[r] - plan->m_RankedCoef[r]);
}

void CErrorPatternEnumerator::x_MakePlan(SEmitPlan& plan)
{
    const size_t n = m_Found.size();
    plan.m_Found = static_cast<uint32_t>(n);
    size_t m = 0;
    uint64_t oriented[SEmitPlan::kMost];
    double coef[SEmitPlan::kMost];
    for (size_t i = 0; i < n; ++i) {
        plan.m_Keys[i] = m_Found[i].first;
        const SOrientedKey& o = x_Oriented(m_Found[i].first);
        size_t a = 0;
        while (a < m && oriented[a] != o.m_Oriented)
            ++a;
        if (a == m) {
            oriented[m] = o.m_Oriented;
            coef[m] = o.m_LnCoef;
            ++m;
        }
        plan.m_Slot[i] = static_cast<uint8_t>(a);
    }
    plan.m_Oriented = static_cast<uint32_t>(m);
    for (size_t a = 0; a < m; ++a) {
        size_t rank = 0;
        for (size_t b = 0; b < m; ++b)
            rank += oriented[b] < oriented[a];
        plan.m_Rank[a] = static_cast<uint8_t>(rank);
        plan.m_RankedKey[rank] = oriented[a];
        plan.m_RankedCoef[rank] = coef[a];
    }
}

void CErrorPatternEnumerator::x_EmitUnplanned(TWeightedCfgs& out)
{
    // The configurations in standard orientation, with their summed
    // probabilities (orientations that meet are added in discovery order).
    m_Oriented.clear();
    m_OrientedCoef.clear();
    for (const auto& entry : m_Found) {
        const SOrientedKey& oriented = x_Oriented(entry.first);
        const uint64_t key = oriented.m_Oriented;
        bool met = false;
        for (auto& o : m_Oriented) {
            if (o.first == key) {
                o.second += entry.second;
                met = true;
                break;
            }
        }
        if (!met) {
            m_Oriented.emplace_back(key, entry.second);
            m_OrientedCoef.push_back(oriented.m_LnCoef);
        }
    }
    // Ascending keys (all distinct): each one's place is its rank.
    const size_t n = m_Oriented.size();
    m_Weights.resize(n);
    m_Sorted.resize(n);
    for (size_t a = 0; a < n; ++a) {
        size_t rank = 0;
        for (size_t b = 0; b < n; ++b)
            rank += m_Oriented[b].first < m_Oriented[a].first;
        m_Weights[rank] = m_Oriented[a].second;
        m_Sorted[rank] = a;
    }
    LogInPlace(m_Weights.data(), n);
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = m_Sorted[i];
        out.emplace_back(s_FromKey(m_Oriented[a].first), m_Weights[i] - m_OrientedCoef[a]);
    }
}

// One enumerator per thread; its buffers are reused from pair to pair.
thread_local CErrorPatternEnumerator s_Enumerator;

}  // namespace

void EnumerateErrorPatterns(const CQualCfg& qc, double smallProb, TWeightedCfgs& out)
{
    s_Enumerator.Enumerate(qc, smallProb, out);
}

bool EnumerateFewFlips(const CQualCfg& qc, double smallProb, TWeightedCfgs& out)
{
    return s_Enumerator.FewFlips(qc, smallProb, out);
}

void PrepareSiteCalls(const std::vector<SBaseCall>& calls, double badProb, SSiteCalls& site)
{
    const SQualRatios& table = s_QualRatios();
    const size_t n = calls.size();
    site.m_Chr.resize(n);
    site.m_Alt.resize(n);
    site.m_Ratio.resize(n);
    site.m_AllRight = 1;
    site.m_Top[0] = site.m_Top[1] = site.m_Top[2] = 0;
    site.m_Bad = 0;
    site.m_Usable = n > 0;
    if (n == 0)
        return;
    const ENuc first = calls.front().m_Nuc;
    for (size_t i = 0; i < n; ++i) {
        const SBaseCall& call = calls[i];
        const uint16_t q = call.m_Qual;
        double e, ratio;
        bool usable;
        if (q < SQualRatios::kSize) {
            e = table.m_Err[q];
            ratio = table.m_Ratio[q];
            usable = table.m_Usable[q];
        } else {
            e = QualToErr(q);
            usable = s_FewFlipsUsable(e);
            ratio = e / (1 - e);
        }
        site.m_Chr[i] = call.m_Chr->m_Index;
        site.m_Alt[i] = call.m_Nuc == first ? 0 : 1;
        site.m_Ratio[i] = ratio;
        site.m_AllRight *= 1 - e;
        site.m_Bad += e > badProb;
        site.m_Usable &= usable;
        if (usable)
            s_KeepTop(site.m_Top, ratio);
    }
}

bool EnumerateFewFlipsSites(const SSiteCalls& site1, const SSiteCalls& site2,
                            const SFewFlipsLimits& limits, TWeightedCfgs& out, unsigned& chrCount)
{
    return s_Enumerator.FewFlipsSites(site1, site2, limits, out, chrCount);
}

bool EnumerateFewFlipsCalls(const std::vector<SBaseCall>& calls1,
                            const std::vector<SBaseCall>& calls2, const SFewFlipsLimits& limits,
                            TWeightedCfgs& out, unsigned& chrCount)
{
    return s_Enumerator.FewFlipsCalls(calls1, calls2, limits, out, chrCount);
}
