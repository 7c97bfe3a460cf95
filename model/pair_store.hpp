// CPairStore: the site pairs of one window, collected once and read at every
// likelihood evaluation. The window's first sites are cut into a fixed
// sequence of ranges; the pairs of each range form one chunk in compact form
// (per pair its distance and number of configurations, per configuration its
// id in CCfgRows and its log weight). Chunks stay in memory while they fit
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

/// The pairs of one range of first sites, in walk order. Each
/// configuration's CCfgRows id is held, when the chunk uses at most 65536
/// distinct ids, as a 16-bit index into a table of the ids it uses (a
/// chunk's pairs share most of their configurations, so this saves a sixth
/// of the memory), else in m_Ids. CChunkBuilder writes that form; Compact
/// brings a chunk built with plain ids to it.
struct SPairChunk {
    /// (first site, number of pairs) of the consecutive pairs that share it.
    std::vector<std::pair<uint32_t, uint32_t>> m_Sites;
    std::vector<uint16_t> m_Dist;    ///< per pair: distance of the two sites (below kMaxPairDistance)
    std::vector<uint16_t> m_Count;   ///< per pair: number of configurations
    std::vector<uint32_t> m_Ids;     ///< per configuration: its CCfgRows id (empty once compact)
    std::vector<uint16_t> m_Local;   ///< per configuration of a compact chunk: index into m_IdTable
    std::vector<uint32_t> m_IdTable; ///< the ids a compact chunk uses
    std::vector<double> m_Weights;   ///< per configuration: ln weight + ln relabellings

    /// Bytes of the arrays' contents.
    uint64_t Bytes() const;
    /// Number of pairs and of configurations.
    size_t PairCount() const { return m_Dist.size(); }
    size_t CfgCount() const { return m_Weights.size(); }
    /// The ids of configurations e .. e + n - 1: in place, or written to `buffer`.
    const uint32_t* Ids(size_t e, size_t n, uint32_t* buffer) const
    {
        if (m_IdTable.empty())
            return m_Ids.data() + e;
        for (size_t j = 0; j < n; ++j)
            buffer[j] = m_IdTable[m_Local[e + j]];
        return buffer;
    }
    /// Turns m_Ids into the compact form when at most 65536 distinct ids occur.
    void Compact();
    /// Empties every array, keeping its room.
    void Clear()
    {
        x_Each([](auto& v) { v.clear(); });
    }
    /// Gives every array back the room beyond its contents.
    void ShrinkToFit()
    {
        x_Each([](auto& v) { v.shrink_to_fit(); });
    }

private:
    template <class TFn>
    void x_Each(TFn fn)
    {
        fn(m_Sites);
        fn(m_Dist);
        fn(m_Count);
        fn(m_Ids);
        fn(m_Local);
        fn(m_IdTable);
        fn(m_Weights);
    }
};

class CPairStore {
public:
    /// Bytes per pair and per configuration that a chunk takes in memory.
    static constexpr uint64_t kBytesPerPair = 2 * sizeof(uint16_t);
    static constexpr uint64_t kBytesPerCfg = sizeof(uint16_t) + sizeof(double);

    /// A store of `chunks` chunks (all empty until Put) that keeps at most
    /// `memBudget` bytes of chunks in memory and spills the rest to a
    /// temporary file in `tempDir` (CSpillFile: empty means $TMPDIR or /tmp).
    CPairStore(size_t chunks, uint64_t memBudget, const std::string& tempDir);
    ~CPairStore();
    CPairStore(const CPairStore&) = delete;
    CPairStore& operator=(const CPairStore&) = delete;

    /// Stores chunk i (taking its content, made compact): in memory while the chunks kept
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
    /// Bytes of chunks held in memory and written to the spill file.
    uint64_t MemoryBytes() const;
    uint64_t SpilledBytes() const;
    /// Number of chunks in the spill file.
    size_t SpilledChunks() const;

private:
    struct SSlot {
        SPairChunk m_Chunk;        ///< the content while in memory
        bool m_Spilled = false;
        uint64_t m_Offset = 0;     ///< where the spilled arrays start
        uint64_t m_Pairs = 0;
        uint64_t m_Cfgs = 0;
        uint64_t m_Sites = 0;
        uint64_t m_TableSize = 0;  ///< ids in the table of a compact chunk, else 0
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
    uint64_t m_PutBytes = 0;    ///< bytes of every chunk stored so far
    size_t m_PutCount = 0;      ///< chunks stored so far
    std::vector<uint32_t> m_Distances;  ///< sorted, distinct
};
