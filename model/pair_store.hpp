// CPairStore: the site pairs of one window, collected once and read at every
// likelihood evaluation. The window's first sites are cut into a fixed
// sequence of ranges; the pairs of each range form one chunk in compact form
// (per pair its distance and its list of configuration ids, each distinct
// list kept once, and per configuration its log weight as a float or as an
// index into the chunk's distinct floats). Chunks stay in memory while they fit
// the memory budget; the others go to a CSpillFile and are read back at each
// evaluation. Evaluations combine per-chunk results in chunk order, so that
// results do not depend on the number of threads or on what was spilled.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSpillFile;

/// The pairs of one range of first sites, in walk order. Pairs share most
/// of their configuration lists (the same ids in the same order), so each
/// distinct list is kept once per chunk and a pair names it; the weights
/// are the pair's own. A configuration's weight is its log weight less its
/// CCfgRows::LogOffset (which its row holds), a number near 0 for the likely
/// configurations. A pair's log-likelihood is its first configuration's
/// weight plus the log-sum of its terms taken relative to that weight, so
/// the first weights are summed per first site (in double precision) and
/// each further configuration keeps its weight less the first one as a
/// float, which keeps the sum's precision. CChunkBuilder writes this form.
struct SPairChunk {
    /// (first site, number of pairs) of the consecutive pairs that share it.
    std::vector<std::pair<uint32_t, uint32_t>> m_Sites;
    /// Per first site: the sum of its pairs' first weights.
    std::vector<double> m_SiteBase;
    std::vector<uint16_t> m_Dist;  ///< per pair: distance of the two sites (below kMaxPairDistance)
    /// Per pair: its configuration list, in 16 bits when the chunk has at
    /// most 65536 lists (m_List16, m_List empty), else in m_List.
    std::vector<uint16_t> m_List16;
    std::vector<uint32_t> m_List;
    std::vector<uint32_t>
        m_ListStart;              ///< per list, and one past the last: where its ids start in m_Ids
    std::vector<uint32_t> m_Ids;  ///< the lists' CCfgRows ids, one list after the other
    /// Per configuration after the first of each pair: its weight less the
    /// first one's, as a float (m_Weights); or, when the chunk has at most
    /// 65536 distinct such floats (pairs of like q-scores share them), as a
    /// 16-bit index (m_WeightIdx, m_Weights empty) into m_WeightValues.
    std::vector<float> m_Weights;
    std::vector<uint16_t> m_WeightIdx;
    std::vector<float> m_WeightValues;

    /// Bytes of the arrays' contents.
    uint64_t Bytes() const;
    /// Number of pairs and of configurations.
    size_t PairCount() const { return m_Dist.size(); }
    size_t CfgCount() const;
    /// Number of weights kept, of all pairs.
    size_t WeightTotal() const { return m_Weights.size() + m_WeightIdx.size(); }
    /// The `count` weights from weight e on (a pair's, e counted as
    /// WeightCount adds up): in place, or decoded into `scratch`.
    const float* Weights(size_t e, size_t count, std::vector<float>& scratch) const
    {
        if (m_WeightIdx.empty())
            return m_Weights.data() + e;
        if (scratch.size() < count)
            scratch.resize(count);
        for (size_t j = 0; j < count; ++j)
            scratch[j] = m_WeightValues[m_WeightIdx[e + j]];
        return scratch.data();
    }
    /// Number of weights a pair of `count` configurations keeps (one less;
    /// none for a pair without any).
    static size_t WeightsOf(size_t count) { return count == 0 ? 0 : count - 1; }
    /// Number of weights pair k keeps.
    size_t WeightCount(size_t k) const { return WeightsOf(Count(k)); }
    /// Number of configurations of pair k.
    uint16_t Count(size_t k) const
    {
        const uint32_t l = ListOf(k);
        return static_cast<uint16_t>(m_ListStart[l + 1] - m_ListStart[l]);
    }
    /// The ids of pair k's configurations.
    const uint32_t* Ids(size_t k) const { return m_Ids.data() + m_ListStart[ListOf(k)]; }
    /// The list of pair k.
    uint32_t ListOf(size_t k) const { return m_List.empty() ? m_List16[k] : m_List[k]; }
    /// Moves the lists into 16 bits when there are few enough.
    void NarrowLists();
    /// Moves the weights into 16-bit indices when there are few enough
    /// distinct ones (told apart by their bits, so each reads back exactly).
    void NarrowWeights();
    /// Empties every array, keeping its room.
    void Clear()
    {
        EachArray([](auto& v) { v.clear(); });
    }
    /// Gives every array back the room beyond its contents.
    void ShrinkToFit()
    {
        EachArray([](auto& v) { v.shrink_to_fit(); });
    }
    /// Calls fn on every array, in the order the spill file holds them.
    template <class TFn>
    void EachArray(TFn fn)
    {
        s_Each(*this, fn);
    }
    template <class TFn>
    void EachArray(TFn fn) const
    {
        s_Each(*this, fn);
    }

private:
    template <class TSelf, class TFn>
    static void s_Each(TSelf& chunk, TFn& fn)
    {
        fn(chunk.m_Sites);
        fn(chunk.m_SiteBase);
        fn(chunk.m_Dist);
        fn(chunk.m_List16);
        fn(chunk.m_List);
        fn(chunk.m_ListStart);
        fn(chunk.m_Ids);
        fn(chunk.m_Weights);
        fn(chunk.m_WeightIdx);
        fn(chunk.m_WeightValues);
    }
};

class CPairStore {
public:
    /// Bytes per pair and per configuration that a chunk takes in memory,
    /// besides its distinct configuration lists.
    static constexpr uint64_t kBytesPerPair = sizeof(uint16_t) + sizeof(uint32_t);
    static constexpr uint64_t kBytesPerCfg = sizeof(float);

    /// A store of `chunks` chunks (all empty until Put) that keeps at most
    /// `memBudget` bytes of chunks in memory and spills the rest to a
    /// temporary file in `tempDir` (CSpillFile: empty means $TMPDIR or /tmp).
    CPairStore(size_t chunks, uint64_t memBudget, const std::string& tempDir);
    ~CPairStore();
    CPairStore(const CPairStore&) = delete;
    CPairStore& operator=(const CPairStore&) = delete;

    /// Stores chunk i (taking its content): in memory while the chunks kept
    /// there stay within the budget, else in the spill file (created on first
    /// need). Safe to call from several threads for different chunks. Throws
    /// the spill file's errors.
    void Put(size_t i, SPairChunk&& chunk);
    /// Adds a chunk after the others (pairs added by hand) and returns its index.
    size_t AddChunk(SPairChunk&& chunk);

    /// Number of chunks.
    size_t ChunkCount() const { return m_Slots.size(); }
    /// Chunk i: the one in memory, or read into `scratch` from the spill file.
    const SPairChunk& Get(size_t i, SPairChunk& scratch) const;

    /// Number of pairs and of configurations stored.
    uint64_t PairCount() const;
    uint64_t CfgCount() const;
    /// The distinct pair distances, ascending.
    std::vector<uint32_t> Distances() const;
    /// Bytes of chunks held in memory.
    uint64_t MemoryBytes() const;
    /// Number of chunks in the spill file.
    size_t SpilledChunks() const;

private:
    struct SSlot {
        SPairChunk m_Chunk;  ///< the content while in memory
        bool m_Spilled = false;
        uint64_t m_Offset = 0;  ///< where the spilled arrays start
        uint64_t m_Pairs = 0;
        uint64_t m_Cfgs = 0;
        uint64_t m_Weights = 0;
        uint64_t m_WeightIdx = 0;
        uint64_t m_WeightValues = 0;
        uint64_t m_Sites = 0;
        uint64_t m_Lists = 0;   ///< entries of m_ListStart
        bool m_Narrow = false;  ///< the lists are in m_List16
        uint64_t m_Ids = 0;     ///< ids of the lists
    };

    void x_Spill(SSlot& slot, const SPairChunk& chunk, uint64_t needBytes);
    /// Merges a chunk's distinct distances (ascending) into m_Distances.
    void x_NoteDistances(const std::vector<uint32_t>& dists);

    std::vector<SSlot> m_Slots;
    uint64_t m_Budget;
    std::string m_TempDir;
    mutable std::mutex m_Lock;  ///< guards everything below and the spill file's creation
    std::unique_ptr<CSpillFile> m_Spill;
    uint64_t m_MemBytes = 0;
    uint64_t m_PutBytes = 0;            ///< bytes of every chunk stored so far
    size_t m_PutCount = 0;              ///< chunks stored so far
    std::vector<uint32_t> m_Distances;  ///< sorted, distinct
};
