// The model's likelihood functions: the spectrum log-likelihood, pair
// collection into the pair store, the composite log-likelihood over it and
// the one-pass grid.
#include "model/nuvex_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "common/compensated_sum.hpp"
#include "common/errors.hpp"
#include "common/nuvex_assert.hpp"
#include "common/parallel.hpp"
#include "data/assembly_xml.hpp"
#include "freqspec/freqspec.hpp"
#include "freqspec/site_lik.hpp"
#include "model/cfg_rows.hpp"
#include "model/chunk_builder.hpp"
#include "model/pair_store.hpp"
#include "model/pair_walk.hpp"

namespace {

/// First sites per chunk of the pair store: small enough that chunks spread
/// well over threads, that a thread's chunk arrays stay in its caches while
/// they fill, and that a spilled chunk is a few MB on deep data.
const uint64_t kChunkSites = 64;
/// Most chunks of one window (longer windows get longer chunks).
const uint64_t kMaxChunks = 65536;
/// Most configurations a pair may have (16-bit counts in the store).
const size_t kMaxPairCfgs = 65535;
/// Terms per batch of an evaluation (more when one pair has more): a few
/// tens of KB, so that a batch stays in the fastest caches.
const size_t kBatchTerms = 2048;
/// Most configurations of a pair whose terms the grid pass holds for all
/// points at once (a few hundred KB of scratch).
const size_t kPointsCfgs = 256;

/// A thread's map from a configuration's eight bytes to its id and ln
/// relabelling term, in front of the shared CCfgRows: open addressing with
/// linear probing; the all-zero configuration (depth 0) never occurs and
/// marks empty slots.
class CCfgIdCache {
public:
    explicit CCfgIdCache(CCfgRows& rows) : m_Rows(rows), m_Slots(kStart) {}

    /// The id and relabelling term of `cfg`.
    const std::pair<uint32_t, double>& Find(const T2LocusConfig& cfg)
    {
        uint64_t key;
        std::memcpy(&key, cfg.m_Counts, sizeof key);
        NUVEX_ASSERT(key != 0);
        const size_t hash = x_Hash(key);
        // Neighbouring pairs share most configurations: a small
        // direct-mapped copy in front of the table (which outgrows the
        // caches) answers most lookups.
        SSlot& front = m_Front[hash & (kFront - 1)];
        if (front.m_Key == key)
            return front.m_Value;
        size_t i = hash & (m_Slots.size() - 1);
        while (m_Slots[i].m_Key != key) {
            if (m_Slots[i].m_Key == 0) {
                front = {key, x_Insert(i, key, cfg)};
                return front.m_Value;
            }
            i = (i + 1) & (m_Slots.size() - 1);
        }
        front = m_Slots[i];
        return front.m_Value;
    }

private:
    struct SSlot {
        uint64_t m_Key = 0;
        std::pair<uint32_t, double> m_Value;
    };
    static constexpr size_t kStart = 4096;
    static constexpr size_t kFront = 512;

    static size_t x_Hash(uint64_t key)
    {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<size_t>(key);
    }

    const std::pair<uint32_t, double>& x_Insert(size_t i, uint64_t key, const T2LocusConfig& cfg)
    {
        if (2 * (m_Used + 1) > m_Slots.size()) {
            std::vector<SSlot> old(m_Slots.size() * 2);
            old.swap(m_Slots);
            for (const SSlot& slot : old) {
                if (slot.m_Key == 0)
                    continue;
                size_t j = x_Hash(slot.m_Key) & (m_Slots.size() - 1);
                while (m_Slots[j].m_Key != 0)
                    j = (j + 1) & (m_Slots.size() - 1);
                m_Slots[j] = slot;
            }
            i = x_Hash(key) & (m_Slots.size() - 1);
            while (m_Slots[i].m_Key != 0)
                i = (i + 1) & (m_Slots.size() - 1);
        }
        m_Slots[i].m_Key = key;
        m_Slots[i].m_Value = {m_Rows.Resolve(cfg), CCfgRows::LogRelabel(cfg)};
        ++m_Used;
        return m_Slots[i].m_Value;
    }

    CCfgRows& m_Rows;
    std::vector<SSlot> m_Slots;
    std::vector<SSlot> m_Front = std::vector<SSlot>(kFront);
    size_t m_Used = 0;
};

static_assert(kMaxPairDistance <= 65536, "pair distances are stored in 16 bits");

/// Appends `pair` (closer than kMaxPairDistance) to `chunk` with the ids of
/// its configurations.
void s_AddPair(const CNUVEXmodel::SSNPPair& pair, CCfgIdCache& ids, CChunkBuilder& chunk)
{
    const size_t n = pair.m_Cfgs.size();
    if (n > kMaxPairCfgs)
        throw std::runtime_error("Site pair at distance " + std::to_string(pair.m_Dist) + " has " +
                                 std::to_string(n) + " configurations; a pair holds at most " +
                                 std::to_string(kMaxPairCfgs));
    chunk.AddPair(pair.m_Pos, static_cast<uint16_t>(pair.m_Dist), static_cast<uint16_t>(n));
    for (const auto& entry : pair.m_Cfgs) {
        const std::pair<uint32_t, double>& id = ids.Find(entry.first);
        // The relabelling term of GetPrObs, added once here.
        chunk.AddCfg(id.first, entry.second + id.second);
    }
}

/// Adds the partial sum `part` to `total`.
void s_AddSum(SCompensatedSum& total, const SCompensatedSum& part)
{
    total.Add(part.m_Sum);
    total.Add(part.m_Carry);
}

/// Per-thread scratch of the evaluations: a chunk read back from the spill
/// file and the terms of one pair.
struct SScratch {
    SPairChunk m_Chunk;
    std::vector<double> m_Terms;
    std::vector<uint32_t> m_Ids;
    // A batch of the evaluation: linear factors, and per pair its largest
    // term and its value.
    std::vector<double> m_Linear, m_Tops, m_Values;

    void Reserve(size_t terms, size_t pairs)
    {
        if (m_Terms.size() < terms) {
            m_Terms.resize(terms);
            m_Linear.resize(terms);
        }
        if (m_Tops.size() < pairs) {
            m_Tops.resize(pairs);
            m_Values.resize(pairs);
        }
    }

    /// The ids of the n configurations from e of `chunk`.
    const uint32_t* Ids(const SPairChunk& chunk, size_t e, size_t n)
    {
        if (m_Ids.size() < n)
            m_Ids.resize(n);
        return chunk.Ids(e, n, m_Ids.data());
    }
};

}  // namespace

CNUVEXmodel::CNUVEXmodel(std::istream& lk, ERecombModel recomb, uint32_t minDist)
    : m_Probs(lk),
      m_Rows(std::make_unique<CCfgRows>(m_Probs)),
      m_RecombModel(recomb),
      m_MinDist(minDist)
{
}

// Members go in reverse order: log, store, rows, iterator, table, assembly.
CNUVEXmodel::~CNUVEXmodel() = default;

void CNUVEXmodel::SetCI(std::unique_ptr<CAssm_CI> iter)
{
    m_Store.reset();
    m_SpectrumDepth.reset();
    m_Memo.clear();
    m_Iter = std::move(iter);
}

void CNUVEXmodel::SetFirstStop(uint32_t pos)
{
    m_Store.reset();
    m_Memo.clear();
    m_FirstStop = pos;
}

CAssm_CI& CNUVEXmodel::GetCI() const
{
    if (!m_Iter)
        throw std::runtime_error("No assembly loaded!");
    return *m_Iter;
}

void CNUVEXmodel::SetSettings(const SModelSettings& settings)
{
    NUVEX_ASSERT(settings.m_Threads >= 1);
    m_Settings = settings;
    m_Probs.SetThreads(settings.m_Threads);
    m_Store.reset();
    m_Memo.clear();
}

void CNUVEXmodel::SetTrustObs(bool trust)
{
    SModelSettings settings = m_Settings;
    settings.m_TrustObs = trust;
    SetSettings(settings);
}

double CNUVEXmodel::PairRho(ERecombModel recomb, double rho, double tract, uint32_t dist)
{
    const double d = dist;
    if (recomb == eCrossover)
        return rho * d;
    // 1 - e^(-d/tract), without the cancellation of short distances.
    return 2 * rho * tract * -std::expm1(-d / tract);
}

double CNUVEXmodel::GridRho(unsigned int i)
{
    return 0.5 * std::exp(-7.0) * std::exp(i / 7.0);
}

SParams CNUVEXmodel::PairParams(const SParams& params, uint32_t dist) const
{
    SParams pair = params;
    pair.m_Rho = PairRho(m_RecombModel, params.m_Rho, params.m_Tract, dist);
    return pair;
}

void CNUVEXmodel::x_CheckParams(const SParams& params) const
{
    if (params.m_Rho < 0 || params.m_Theta < 0 || params.m_Growth < 0)
        throw CParamDomainError("Error: Negative parameters don't make any sense!");
    if (params.m_Theta > 1)
        throw CParamDomainError("Error: Implausibly high theta.");
}

SPairWalkParams CNUVEXmodel::WalkParams() const
{
    SPairWalkParams walk;
    walk.m_MinDist = m_MinDist;
    walk.m_TrustObs = m_Settings.m_TrustObs;
    walk.m_MaxDepth = m_Probs.GetMaxDepth();
    walk.m_SplitDeep = m_Settings.m_SplitDeep;
    if (m_Settings.m_GroupSize != 0) {
        // Every pair deeper than the group size is split.
        walk.m_MaxDepth = std::min(walk.m_MaxDepth, m_Settings.m_GroupSize);
        walk.m_GroupSize = walk.m_MaxDepth;
    } else {
        // Pairs within the table stay whole; deeper ones are split into
        // groups whose cost is that of an ordinary pair.
        walk.m_GroupSize = std::min(walk.m_MaxDepth, kDefaultGroupSize);
    }
    walk.m_SiteIncr = m_Settings.m_SiteIncr;
    walk.m_SmallProb = m_Settings.m_SmallProb;
    walk.m_MaxBad = m_Settings.m_MaxBad;
    walk.m_BadProbThreshold = m_Settings.m_BadProbThreshold;
    walk.m_FirstStop = m_FirstStop;
    return walk;
}

CPairStore& CNUVEXmodel::x_Store()
{
    if (m_Store)
        return *m_Store;
    const CAssm_CI& iter = GetCI();
    const SPairWalkParams walk = WalkParams();
    const uint64_t sites = FirstSiteCount(iter, walk);
    const uint64_t perChunk = std::max(kChunkSites, (sites + kMaxChunks - 1) / kMaxChunks);
    const size_t chunks = static_cast<size_t>((sites + perChunk - 1) / perChunk);
    // Filled before it is kept, so that a failed pass leaves no partial store.
    auto store = std::make_unique<CPairStore>(chunks, m_Settings.m_MemBudget, m_Settings.m_TempDir);
    BuildWindowColumns(iter);
    std::vector<CWalkLog> logs(chunks);
    const unsigned int threads = m_Settings.m_Threads;
    // Per thread: an iterator that moves through its ascending chunks, the
    // ids of the configurations it has met and its chunk builder.
    struct SWalker {
        SWalker(const CAssm_CI& iter, CCfgRows& rows) : m_Cursor(iter), m_Ids(rows) {}
        CAssm_CI m_Cursor;
        CCfgIdCache m_Ids;
        CChunkBuilder m_Chunk;
    };
    std::vector<std::unique_ptr<SWalker>> walkers(threads);
    ParallelFor(threads, chunks, [&](size_t c, unsigned int t) {
        if (!walkers[t])
            walkers[t] = std::make_unique<SWalker>(iter, *m_Rows);
        SWalker& w = *walkers[t];
        WalkSitePairRange(w.m_Cursor, iter.GetPos(), walk, c * perChunk, (c + 1) * perChunk,
                          logs[c], [&w](const SSNPPair& pair) { s_AddPair(pair, w.m_Ids, w.m_Chunk); });
        store->Put(c, w.m_Chunk.Take());
    });
    auto log = std::make_unique<CWalkLog>();
    for (const CWalkLog& part : logs)
        log->Append(part);
    m_StoreLog = std::move(log);
    m_StoreLogShown = false;
    m_Store = std::move(store);
    return *m_Store;
}

uint64_t CNUVEXmodel::GetPairCount()
{
    return x_Store().PairCount();
}

const CPairStore& CNUVEXmodel::GetPairStore()
{
    return x_Store();
}

void CNUVEXmodel::AppendPair(const SSNPPair& pair)
{
    if (pair.m_Dist >= kMaxPairDistance)
        throw std::runtime_error("Site pair at distance " + std::to_string(pair.m_Dist) +
                                 ": pairs must be closer than " +
                                 std::to_string(kMaxPairDistance));
    CPairStore& store = x_Store();
    CCfgIdCache ids(*m_Rows);
    CChunkBuilder chunk;
    s_AddPair(pair, ids, chunk);
    store.AddChunk(chunk.Take());
    m_Memo.clear();
}

double CNUVEXmodel::LogLikelihood(const SParams& params)
{
    x_CheckParams(params);
    auto key = std::make_pair(m_FSModelName, params);
    auto found = m_Memo.find(key);
    if (found != m_Memo.end())
        return found->second;
    const double value = m_FSModelName.empty() ? x_CompositeLogLikelihood(params)
                                               : x_SpectrumLogLikelihood(params);
    ++m_Evaluations;
    m_Memo.emplace(std::move(key), value);
    return value;
}

double CNUVEXmodel::x_SpectrumLogLikelihood(const SParams& params)
{
    CFSNeutral spectrum;
    spectrum.SetParam(0) = params.m_Theta;
    spectrum.SetMaxDepth(SpectrumDepth());
    if (spectrum.HasBadParams())
        throw CParamDomainError("");
    CAssm_CI it(GetCI());
    // Positions no read covers have no calls: each adds the same term, so a
    // gap between reads costs one multiplication, not one step per position.
    CColumn empty;
    const double gapTerm = std::log(SiteLik(empty, spectrum, m_Settings.m_TrustObs));
    double sum = 0;
    while (it.good()) {
        const uint64_t next = it.NextStoredPos();
        if (next > it.GetPos()) {
            sum += double(next - it.GetPos()) * gapTerm;
            if (next > it.GetStop())
                break;
            it.AdvancePast(static_cast<uint32_t>(next));
        }
        CColumn& col = it.GetColumn();
        if (!col.m_OverCovered)
            sum += SiteLogLik(col, spectrum, m_Settings.m_TrustObs);
        if (it.GetPos() == it.GetStop())
            break;
        ++it;
    }
    return sum;
}

unsigned int CNUVEXmodel::SpectrumDepth()
{
    if (m_SpectrumDepth)
        return *m_SpectrumDepth;
    unsigned int deepest = 0;
    ForEachStoredPosition(GetCI(), [&deepest](const CAssm_CI& it) {
        const CColumn& col = it.GetColumn();
        if (!col.m_OverCovered) {
            const size_t n = col.m_MinorLik.empty() ? col.m_Calls.size() : col.m_MinorLik.size() - 1;
            deepest = std::max(deepest, static_cast<unsigned int>(n));
        }
    });
    m_SpectrumDepth = deepest;
    return deepest;
}

std::vector<uint32_t> CNUVEXmodel::x_DistSlots(const std::vector<uint32_t>& dists) const
{
    std::vector<uint32_t> slots(dists.empty() ? 0 : size_t(dists.back()) + 1, 0);
    for (size_t i = 0; i < dists.size(); ++i)
        slots[dists[i]] = static_cast<uint32_t>(i);
    return slots;
}

void CNUVEXmodel::x_DumpAssembly() const
{
    std::ofstream dump("dump.xml", std::ios::out | std::ios::trunc);
    if (!dump) {
        std::cerr << "Error: cannot create dump.xml" << std::endl;
        return;
    }
    try {
        DumpAssembly(m_Assm, dump);
    } catch (const std::exception& e) {
        std::cerr << "Error: writing dump.xml failed: " << e.what() << std::endl;
    }
}

double CNUVEXmodel::x_CompositeLogLikelihood(const SParams& params)
{
    CPairStore& store = x_Store();
    if (!m_StoreLogShown) {
        m_StoreLog->Replay(std::cerr, m_CacheDrops);
        m_StoreLogShown = true;
    }
    const unsigned int threads = m_Settings.m_Threads;
    try {
        m_Rows->Fill(params.m_Theta, threads);
        // Where each distance's recombination parameter falls on the grid.
        const std::vector<uint32_t> dists = store.Distances();
        const std::vector<uint32_t> slots = x_DistSlots(dists);
        std::vector<SRhoPoint> points(dists.size());
        for (size_t i = 0; i < dists.size(); ++i)
            points[i] =
                m_Rows->Locate(PairRho(m_RecombModel, params.m_Rho, params.m_Tract, dists[i]));

        std::vector<SCompensatedSum> sums(store.ChunkCount());
        std::vector<SScratch> scratch(threads);
        ParallelFor(threads, store.ChunkCount(), [&](size_t c, unsigned int t) {
            const SPairChunk& chunk = store.Get(c, scratch[t].m_Chunk);
            SScratch& mine = scratch[t];
            SCompensatedSum sum;
            // Batches of consecutive pairs, each finished with one call for
            // its exponentials and one for its logarithms; then the pairs'
            // values are added in order.
            size_t e = 0;
            for (size_t k = 0; k < chunk.PairCount();) {
                const size_t first = k;
                size_t terms = 0;
                for (; k < chunk.PairCount() && (k == first || terms + chunk.m_Count[k] <= kBatchTerms);
                     ++k)
                    terms += chunk.m_Count[k];
                mine.Reserve(terms, k - first);
                size_t at = 0;
                for (size_t i = first; i < k; ++i) {
                    const size_t n = chunk.m_Count[i];
                    mine.m_Tops[i - first] = m_Rows->PairTerms(
                        mine.Ids(chunk, e, n), chunk.m_Weights.data() + e, n,
                        points[slots[chunk.m_Dist[i]]], &mine.m_Terms[at], &mine.m_Linear[at]);
                    e += n;
                    at += n;
                }
                CCfgRows::PairLogLiks(mine.m_Terms.data(), mine.m_Linear.data(), &chunk.m_Count[first],
                                      mine.m_Tops.data(), k - first, mine.m_Values.data());
                for (size_t i = 0; i < k - first; ++i)
                    sum.Add(mine.m_Values[i]);
            }
            sums[c] = sum;
        });
        SCompensatedSum total;
        for (const SCompensatedSum& sum : sums)
            s_AddSum(total, sum);
        return total.Value();
    } catch (const CDepthBeyondTableError&) {
        // Leave the data behind for a look at the pair the table could not serve.
        x_DumpAssembly();
        throw;
    }
}

void CNUVEXmodel::LikelihoodGrid(const SParams& params, std::vector<SGridRow>& rows)
{
    x_Grid(params, rows, nullptr);
}

void CNUVEXmodel::LikelihoodGridBlocks(const SParams& params, std::vector<SGridRow>& rows,
                                       SBlockCurves& blocks)
{
    if (blocks.m_BlockLen == 0)
        throw std::runtime_error("The block length must be at least 1");
    x_Grid(params, rows, &blocks);
}

namespace {

/// Where every pair distance's recombination parameter falls at the grid
/// points of rows[0 .. kGridSize-1], by distance (the points of one distance
/// lie together, `alive` of them). `alive` is the number of leading points
/// whose parameters all stay within the table: rho grows with the grid
/// index, so they are a prefix.
std::vector<SRhoPoint> s_GridPoints(const CCfgRows& cfgRows, ERecombModel recomb,
                                    const std::vector<uint32_t>& dists, const SGridRow* rows,
                                    size_t& alive)
{
    const size_t nd = dists.size();
    std::vector<SRhoPoint> byRho;
    byRho.reserve(CNUVEXmodel::kGridSize * nd);
    alive = 0;
    try {
        for (; alive < CNUVEXmodel::kGridSize; ++alive) {
            const SParams& p = rows[alive].m_Params;
            for (size_t i = 0; i < nd; ++i)
                byRho.push_back(
                    cfgRows.Locate(CNUVEXmodel::PairRho(recomb, p.m_Rho, p.m_Tract, dists[i])));
        }
    } catch (const CRhoBeyondTableError&) {
        // This rho and every larger one lie beyond the table.
    }
    std::vector<SRhoPoint> points(byRho.size());
    for (size_t r = 0; r < alive; ++r)
        for (size_t i = 0; i < nd; ++i)
            points[i * alive + r] = byRho[r * nd + i];
    return points;
}

/// One pass of the stored pairs over the live grid points: per chunk (on
/// any thread, each chunk once) the compensated sums of the points over its
/// pairs and, with blocks, over the pairs of each block it touches; then the
/// chunks' sums added in chunk order, so that the result does not depend on
/// the threads.
class CGridPass {
public:
    /// `points` from s_GridPoints, `slots` from CNUVEXmodel::x_DistSlots;
    /// `blockLen` 0 for no block curves.
    CGridPass(const CCfgRows& cfgRows, const std::vector<SRhoPoint>& points,
              const std::vector<uint32_t>& slots, size_t alive, size_t chunks, uint32_t blockLen)
        : m_CfgRows(cfgRows),
          m_Points(points),
          m_Slots(slots),
          m_Alive(alive),
          m_BlockLen(blockLen),
          m_Curves(chunks),
          m_BlockParts(chunks)
    {
    }

    /// Sums the pairs of chunk c.
    void AddChunk(size_t c, const SPairChunk& chunk, SScratch& scratch);
    /// Adds each point's sum over all chunks to rows[r].m_LogLik.
    void AddTotals(SGridRow* rows) const;
    /// Appends the curve of every block, the parts of a block that straddles
    /// chunks added in chunk order.
    void AppendBlocks(SBlockCurves& blocks);

private:
    /// The sums of one block's pairs within one chunk.
    struct SPartial {
        uint32_t m_Index = 0;
        uint64_t m_Pairs = 0;
        std::vector<SCompensatedSum> m_Sums;
    };

    /// The part of the block of `pos` in `parts` (the last one, or a new one).
    SPartial& x_Part(std::vector<SPartial>& parts, uint32_t pos) const;
    /// The log-likelihoods of pair k of `chunk` (configurations from e) at
    /// every live point, into lls.
    void x_PairLogLiks(const SPairChunk& chunk, size_t k, size_t e, SScratch& scratch,
                       double* lls) const;

    const CCfgRows& m_CfgRows;
    const std::vector<SRhoPoint>& m_Points;
    const std::vector<uint32_t>& m_Slots;
    const size_t m_Alive;
    const uint32_t m_BlockLen;
    std::vector<std::vector<SCompensatedSum>> m_Curves;  ///< by chunk, by point
    std::vector<std::vector<SPartial>> m_BlockParts;     ///< by chunk
};

void CGridPass::AddChunk(size_t c, const SPairChunk& chunk, SScratch& scratch)
{
    std::vector<double> lls(m_Alive);
    std::vector<SCompensatedSum> curve(m_Alive);
    std::vector<SPartial>& parts = m_BlockParts[c];
    size_t e = 0;
    size_t k = 0;
    for (const auto& site : chunk.m_Sites) {
        SPartial* part = nullptr;
        if (m_BlockLen != 0) {
            part = &x_Part(parts, site.first);
            part->m_Pairs += site.second;
        }
        for (const size_t end = k + site.second; k < end; ++k) {
            x_PairLogLiks(chunk, k, e, scratch, lls.data());
            for (size_t r = 0; r < m_Alive; ++r) {
                curve[r].Add(lls[r]);
                if (part != nullptr)
                    part->m_Sums[r].Add(lls[r]);
            }
            e += chunk.m_Count[k];
        }
    }
    m_Curves[c] = std::move(curve);
}

CGridPass::SPartial& CGridPass::x_Part(std::vector<SPartial>& parts, uint32_t pos) const
{
    const uint32_t index = BlockIndex(pos, m_BlockLen);
    if (parts.empty() || parts.back().m_Index != index) {
        parts.emplace_back();
        parts.back().m_Index = index;
        parts.back().m_Sums.resize(m_Alive);
    }
    return parts.back();
}

inline void CGridPass::x_PairLogLiks(const SPairChunk& chunk, size_t k, size_t e,
                                     SScratch& scratch, double* lls) const
{
    const size_t n = chunk.m_Count[k];
    const SRhoPoint* at = &m_Points[size_t(m_Slots[chunk.m_Dist[k]]) * m_Alive];
    const uint32_t* ids = scratch.Ids(chunk, e, n);
    std::vector<double>& terms = scratch.m_Terms;
    if (n <= kPointsCfgs) {
        if (terms.size() < (2 * n + 1) * m_Alive)
            terms.resize((2 * n + 1) * m_Alive);
        m_CfgRows.PairLogLikPoints(ids, chunk.m_Weights.data() + e, n, at, m_Alive, lls,
                                   terms.data());
        return;
    }
    // Too many terms to hold for every point: one point at a time.
    if (terms.size() < 2 * n)
        terms.resize(2 * n);
    for (size_t r = 0; r < m_Alive; ++r)
        lls[r] = m_CfgRows.PairLogLik(ids, chunk.m_Weights.data() + e, n, at[r], terms.data());
}

void CGridPass::AddTotals(SGridRow* rows) const
{
    for (size_t r = 0; r < m_Alive; ++r) {
        SCompensatedSum total;
        for (const std::vector<SCompensatedSum>& curve : m_Curves)
            s_AddSum(total, curve[r]);
        rows[r].m_LogLik += total.Value();
    }
}

void CGridPass::AppendBlocks(SBlockCurves& blocks)
{
    std::vector<SPartial> merged;
    for (std::vector<SPartial>& parts : m_BlockParts) {
        for (SPartial& part : parts) {
            if (!merged.empty() && merged.back().m_Index == part.m_Index) {
                merged.back().m_Pairs += part.m_Pairs;
                for (size_t r = 0; r < m_Alive; ++r)
                    s_AddSum(merged.back().m_Sums[r], part.m_Sums[r]);
            } else {
                merged.push_back(std::move(part));
            }
        }
    }
    for (const SPartial& part : merged) {
        SBlockCurve curve;
        curve.m_Index = part.m_Index;
        curve.m_Pairs = part.m_Pairs;
        for (const SCompensatedSum& sum : part.m_Sums)
            curve.m_LogLik.push_back(sum.Value());
        blocks.m_Blocks.push_back(std::move(curve));
    }
}

}  // namespace

void CNUVEXmodel::x_Grid(const SParams& params, std::vector<SGridRow>& rows,
                         SBlockCurves* blocks)
{
    x_CheckParams(params);
    GetCI();
    const size_t first = rows.size();
    for (unsigned int i = 0; i < kGridSize; ++i) {
        SGridRow row;
        row.m_Params = params;
        row.m_Params.m_Rho = GridRho(i);
        rows.push_back(row);
    }

    CPairStore& store = x_Store();
    m_SurfaceDrops = SDepthDrops{m_SurfaceDrops.m_Warned};
    m_StoreLog->Replay(std::cerr, m_SurfaceDrops);
    const unsigned int threads = m_Settings.m_Threads;
    m_Rows->Fill(params.m_Theta, threads);

    const std::vector<uint32_t> dists = store.Distances();
    const std::vector<uint32_t> slots = x_DistSlots(dists);
    size_t alive = 0;
    const std::vector<SRhoPoint> points =
        s_GridPoints(*m_Rows, m_RecombModel, dists, rows.data() + first, alive);
    rows.resize(first + alive);

    CGridPass pass(*m_Rows, points, slots, alive, store.ChunkCount(),
                   blocks != nullptr ? blocks->m_BlockLen : 0);
    std::vector<SScratch> scratch(threads);
    ParallelFor(threads, store.ChunkCount(), [&](size_t c, unsigned int t) {
        pass.AddChunk(c, store.Get(c, scratch[t].m_Chunk), scratch[t]);
    });
    pass.AddTotals(rows.data() + first);
    if (blocks != nullptr)
        pass.AppendBlocks(*blocks);
}
