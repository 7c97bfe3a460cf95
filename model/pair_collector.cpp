// Pair collection: the walk's pairs, on threads, into the chunks of a
// CPairStore.
#include "model/pair_collector.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/nuvex_assert.hpp"
#include "common/parallel.hpp"
#include "model/cfg_rows.hpp"
#include "model/chunk_builder.hpp"
#include "model/nuvex_model.hpp"
#include "model/pair_store.hpp"
#include "model/pair_walk.hpp"

namespace {

/// First sites per chunk of the pair store: small enough that chunks spread
/// well over threads, that a thread's chunk arrays stay in its caches while
/// they fill, and that a spilled chunk is a few MB on deep data.
const uint64_t kChunkSites = 64;
/// Most chunks of one window (longer windows get longer chunks).
const uint64_t kMaxChunks = 65536;
/// Most configurations a pair may have (16-bit counts in the evaluation).
const size_t kMaxPairCfgs = 65535;

/// A thread's map from a configuration's eight bytes to its id and the
/// shift of its stored weight, in front of the shared CCfgRows: open addressing with
/// linear probing; the all-zero configuration (depth 0) never occurs and
/// marks empty slots.
class CCfgIdCache {
public:
    explicit CCfgIdCache(CCfgRows& rows) : m_Rows(rows), m_Slots(kStart) {}

    /// The id of `cfg` and what its log weight gains in the store: the ln
    /// multinomial coefficient (its row holds the rest of the weight's
    /// configuration part, CCfgRows::LogOffset).
    const std::pair<uint32_t, double>& Find(const T2LocusConfig& cfg)
    {
        const uint64_t key = RawKey(cfg);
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
        m_Slots[i].m_Value = {m_Rows.Resolve(cfg), CCfgRows::LogMultinomial(cfg)};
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
void s_AddPair(const SSitePair& pair, CCfgIdCache& ids, CChunkBuilder& chunk)
{
    const size_t n = pair.m_Cfgs.size();
    if (n > kMaxPairCfgs)
        throw std::runtime_error("Site pair at distance " + std::to_string(pair.m_Dist) + " has " +
                                 std::to_string(n) + " configurations; a pair holds at most " +
                                 std::to_string(kMaxPairCfgs));
    chunk.AddPair(pair.m_Pos, static_cast<uint16_t>(pair.m_Dist), static_cast<uint16_t>(n));
    if (n == 0)
        return;
    // Each weight less the configuration's offset, which its row holds. The
    // largest weight goes first: the others are kept relative to it, and
    // relative to the likeliest configuration they stay near 0 where they
    // matter, so that their floats keep the sum's precision.
    thread_local std::vector<std::pair<uint32_t, double>> found;
    found.clear();
    size_t top = 0;
    for (const auto& entry : pair.m_Cfgs) {
        const std::pair<uint32_t, double>& id = ids.Find(entry.first);
        found.emplace_back(id.first, entry.second + id.second);
        if (found.back().second > found[top].second)
            top = found.size() - 1;
    }
    chunk.AddCfg(found[top].first, found[top].second);
    for (size_t j = 0; j < n; ++j)
        if (j != top)
            chunk.AddCfg(found[j].first, found[j].second);
}

}  // namespace

std::unique_ptr<CPairStore> CPairCollector::Collect(const CAssm_CI& iter,
                                                    const SPairWalkParams& walk,
                                                    const SModelSettings& settings, CWalkLog& log)
{
    const uint64_t sites = FirstSiteCount(iter, walk);
    const uint64_t perChunk = std::max(kChunkSites, (sites + kMaxChunks - 1) / kMaxChunks);
    const size_t chunks = static_cast<size_t>((sites + perChunk - 1) / perChunk);
    auto store = std::make_unique<CPairStore>(chunks, settings.m_MemBudget, settings.m_TempDir);
    BuildWindowColumns(iter);
    std::vector<CWalkLog> logs(chunks);
    const unsigned int threads = settings.m_Threads;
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
            walkers[t] = std::make_unique<SWalker>(iter, m_Rows);
        SWalker& w = *walkers[t];
        WalkSitePairRange(w.m_Cursor, iter.GetPos(), walk, c * perChunk, (c + 1) * perChunk,
                          logs[c],
                          [&w](const SSitePair& pair) { s_AddPair(pair, w.m_Ids, w.m_Chunk); });
        store->Put(c, w.m_Chunk.Take());
    });
    for (const CWalkLog& part : logs)
        log.Append(part);
    return store;
}

void CPairCollector::Append(const SSitePair& pair, CPairStore& store)
{
    if (pair.m_Dist >= kMaxPairDistance)
        throw std::runtime_error("Site pair at distance " + std::to_string(pair.m_Dist) +
                                 ": pairs must be closer than " + std::to_string(kMaxPairDistance));
    CCfgIdCache ids(m_Rows);
    CChunkBuilder chunk;
    s_AddPair(pair, ids, chunk);
    store.AddChunk(chunk.Take());
}
