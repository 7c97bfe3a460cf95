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

// Summed once per enumeration, which may run on several threads at once.
std::atomic<uint64_t> s_PatternCount{0};

// The eight counts as one number whose order is the unsigned byte-string
// order of the counts, e00 most significant: the bytes read big-endian.
uint64_t s_Key(const T2LocusConfig& cfg)
{
    uint64_t key;
    std::memcpy(&key, cfg.m_Counts, sizeof key);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(key);
#else
    key = 0;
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

}  // namespace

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

void EnumerateErrorPatterns(const CQualCfg& qc, double smallProb, TWeightedCfgs& out)
{
    NUVEX_ASSERT(!qc.IsOverfull(), "nuvex_r");
    const std::vector<SQualChr*>& obs = qc.GetObs();
    const uint32_t n = static_cast<uint32_t>(obs.size());

    // Flat copies of what the inner loops read, in buffers each thread
    // reuses from pair to pair.
    struct SBuffers {
        std::vector<double> m_Err, m_Right, m_Ratio;
        std::vector<int32_t> m_Mate;
        std::vector<uint32_t> m_Chosen;
        std::vector<uint8_t> m_InSet, m_Class;
        std::vector<std::pair<uint64_t, double>> m_Found, m_Oriented;
        std::vector<double> m_Weights;
        std::vector<uint64_t> m_Flip, m_Both;
    };
    static thread_local SBuffers buffers;
    std::vector<double>& err = buffers.m_Err;
    std::vector<double>& right = buffers.m_Right;
    std::vector<double>& ratio = buffers.m_Ratio;
    std::vector<int32_t>& mate = buffers.m_Mate;
    // What flipping observation k does to the configuration's key (s_Key),
    // as an addition: alone (flip[k]), or for the first of a chromosome's two
    // observations when both are flipped (both[k]). Counts stay within a
    // byte in every configuration reached, so byte-wise sums carry nothing.
    std::vector<uint64_t>& flip = buffers.m_Flip;
    std::vector<uint64_t>& both = buffers.m_Both;
    // The flip class of each observation: its category, and its site when
    // the chromosome is seen at both (16 classes, one key delta each).
    std::vector<uint8_t>& flipClass = buffers.m_Class;
    err.resize(n);
    right.resize(n);
    ratio.resize(n);
    mate.resize(n);
    flip.resize(n);
    both.resize(n);
    flipClass.resize(n);

    // A pattern's probability is the product of err over the chosen
    // observations and right over the others; with every factor a normal
    // number it is also allRight times the chosen ratios err / right, which
    // takes j multiplications instead of n.
    uint32_t h = 0;
    double best = 1;  // the most probable pattern (as s_BestPattern)
    double allRight = 1;
    bool quick = true;
    for (uint32_t k = 0; k < n; ++k) {
        const SQualChr& o = *obs[k];
        const double e = o.m_Err;
        const double r = 1 - e;
        err[k] = e;
        right[k] = r;
        if (e > 0.5)
            ++h;
        best *= std::max(e, r);
        // Both lie in [0, 1]: normal means at least DBL_MIN.
        quick &= (e >= DBL_MIN) & (r >= DBL_MIN);
        ratio[k] = e / r;
        allRight *= r;

        const E2LocusCat cat = o.m_Cat;
        const bool paired = o.m_Mate != nullptr;
        NUVEX_ASSERT(paired ? cat <= e11 : cat >= e0x, "nuvex_r");
        const uint8_t cls = static_cast<uint8_t>(paired ? 8 + 2 * cat + o.m_AtSite1 : cat);
        mate[k] = paired ? static_cast<int32_t>(o.m_Mate->m_Index) : -1;
        flipClass[k] = cls;
        flip[k] = s_FlipDeltas[cls].m_Flip;
        both[k] = s_FlipDeltas[cls].m_Both;
    }
    const double cut = smallProb * best;
    quick = quick && std::isnormal(allRight) && std::isnormal(cut);

    const T2LocusConfig observed = qc.GetCfg();
    const std::vector<double>& lnFact = LnFactTable();
    unsigned total = 0;
    for (uint8_t count : observed.m_Counts)
        total += count;
    const double lnFactN = lnFact[total];
    const uint64_t observedKey = s_Key(observed);

    std::vector<uint32_t>& chosen = buffers.m_Chosen;
    chosen.clear();
    std::vector<uint8_t>& inSet = buffers.m_InSet;
    inSet.assign(n, 0);
    // Distinct configurations (before orientation) in discovery order with
    // their summed probabilities; few per pair, so a linear search beats a
    // tree.
    std::vector<std::pair<uint64_t, double>>& found = buffers.m_Found;
    found.clear();

    // Summed by configuration as found; orientation, coefficient and
    // logarithm once per distinct configuration, at the end.
    auto addFound = [&found](uint64_t key, double p) {
        for (auto& entry : found) {
            if (entry.first == key) {
                entry.second += p;
                return;
            }
        }
        found.emplace_back(key, p);
    };
    auto accept = [&](double p) {
        uint64_t key = observedKey;
        for (uint32_t k : chosen)
            inSet[k] = 1;
        for (uint32_t k : chosen) {
            if (mate[k] < 0 || !inSet[static_cast<uint32_t>(mate[k])])
                key += flip[k];
            else if (static_cast<int32_t>(k) < mate[k])
                key += both[k];  // the mate with the smaller index flips both sites
        }
        for (uint32_t k : chosen)
            inSet[k] = 0;
        addFound(key, p);
    };

    auto exact = [&]() {
        double p = 1;
        uint32_t t = 0;
        const uint32_t j = static_cast<uint32_t>(chosen.size());
        for (uint32_t k = 0; k < n; ++k) {
            if (t < j && chosen[t] == k) {
                p *= err[k];
                ++t;
            } else {
                p *= right[k];
            }
        }
        return p;
    };

    // The probability of the chosen pattern from its quick product: that
    // decides unless it lies within its rounding of the cut, where the
    // product in observation order decides.
    auto decide = [&](double quickP) {
        if (quick && std::fabs(quickP - cut) > kQuickMargin * cut)
            return quickP;
        return exact();
    };

    // Single flips, the bulk of the accepted patterns: the key is the
    // observed one plus the flip's delta, and each flip class (category and
    // site) has its own delta, so a slot per class finds the configuration
    // that a search of `found` would (no key of j = 0 or 1 meets another).
    int32_t classSlot[16];
    std::fill(std::begin(classSlot), std::end(classSlot), -1);
    auto acceptSingle = [&](uint32_t k, double p) {
        int32_t& slot = classSlot[flipClass[k]];
        if (slot >= 0) {
            found[static_cast<size_t>(slot)].second += p;
        } else {
            slot = static_cast<int32_t>(found.size());
            found.emplace_back(observedKey + flip[k], p);
        }
    };

    uint64_t patterns = 0;
    bool done = false;
    for (uint32_t j = 0; j <= n && !done; ++j) {
        chosen.resize(j);
        for (uint32_t t = 0; t < j; ++t)
            chosen[t] = t;
        if (j == 1) {
            // The loop below for one chosen observation, without the subset
            // bookkeeping: the first rejected flip ends the level.
            for (uint32_t k = 0; k < n; ++k) {
                ++patterns;
                chosen[0] = k;
                const double p = decide(allRight * ratio[k]);
                if (p > cut) {
                    acceptSingle(k, p);
                    continue;
                }
                if (k == 0 && j > h)
                    done = true;
                break;
            }
            continue;
        }
        if (j == 2) {
            // The same for two: a rejected pair (a, b) ends the run of b
            // (later ones are less probable), and when b follows a, the level.
            bool levelDone = false;
            for (uint32_t a = 0; a + 1 < n && !levelDone; ++a) {
                const double pa = allRight * ratio[a];
                for (uint32_t b = a + 1; b < n; ++b) {
                    ++patterns;
                    chosen[0] = a;
                    chosen[1] = b;
                    const double p = decide(pa * ratio[b]);
                    if (p > cut) {
                        addFound(observedKey + (mate[a] == static_cast<int32_t>(b)
                                                    ? both[a]
                                                    : flip[a] + flip[b]),
                                 p);
                        continue;
                    }
                    if (b == a + 1) {
                        if (a == 0 && j > h)
                            done = true;
                        levelDone = true;
                    }
                    break;
                }
            }
            continue;
        }
        for (;;) {
            ++patterns;
            double quickP = allRight;
            if (quick)
                for (uint32_t t = 0; t < j; ++t)
                    quickP *= ratio[chosen[t]];
            const double p = decide(quickP);
            if (p > cut) {
                accept(p);
                if (!s_Next(chosen, n))
                    break;
                continue;
            }
            // Every later subset that keeps the chosen positions before the
            // last run and moves that run right is less probable.
            if (j == 0 || chosen[j - 1] - chosen[0] == j - 1) {
                if ((j == 0 || chosen[0] == 0) && j > h)
                    done = true;
                break;
            }
            uint32_t run = 1;
            while (run < j && chosen[j - 1 - run] + 1 == chosen[j - run])
                ++run;
            for (uint32_t r = 0; r < run; ++r)
                chosen[j - run + r] = n - run + r;
            if (!s_Next(chosen, n))
                break;
        }
    }

    s_PatternCount.fetch_add(patterns, std::memory_order_relaxed);
    // The configurations in standard orientation, with their summed
    // probabilities (orientations that meet are added in discovery order).
    std::vector<std::pair<uint64_t, double>>& oriented = buffers.m_Oriented;
    oriented.clear();
    for (const auto& entry : found) {
        T2LocusConfig cfg = s_FromKey(entry.first);
        s_Orient(cfg);
        const uint64_t key = s_Key(cfg);
        bool met = false;
        for (auto& o : oriented) {
            if (o.first == key) {
                o.second += entry.second;
                met = true;
                break;
            }
        }
        if (!met)
            oriented.emplace_back(key, entry.second);
    }
    std::sort(oriented.begin(), oriented.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<double>& weights = buffers.m_Weights;
    weights.resize(oriented.size());
    for (size_t i = 0; i < oriented.size(); ++i)
        weights[i] = oriented[i].second;
    LogInPlace(weights.data(), weights.size());
    out.reserve(out.size() + oriented.size());
    for (size_t i = 0; i < oriented.size(); ++i) {
        const T2LocusConfig cfg = s_FromKey(oriented[i].first);
        // ln of the multinomial coefficient of the configuration's counts.
        double lnCoef = lnFactN;
        for (int c = 0; c < 8; ++c)
            lnCoef -= lnFact[cfg.m_Counts[c]];
        out.emplace_back(cfg, weights[i] - lnCoef);
    }
}
