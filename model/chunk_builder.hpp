// CChunkBuilder: a thread's writer of SPairChunks. It keeps its arrays from
// chunk to chunk, so that collecting millions of pairs neither regrows them
// nor copies them more than once, and it writes each configuration's id in
// the compact form (a 16-bit index into the chunk's table of ids) as it
// goes, switching to plain 32-bit ids if a chunk meets more than 65536.
#pragma once

#include <cstdint>
#include <vector>

#include "model/pair_store.hpp"

class CChunkBuilder {
public:
    /// Starts a pair at first site `pos`, `dist` positions from its second
    /// site, with `count` configurations to follow (AddCfg).
    void AddPair(uint32_t pos, uint16_t dist, uint16_t count);
    /// Adds a configuration of the current pair: its CCfgRows id and log weight.
    void AddCfg(uint32_t id, double weight);
    /// The chunk built since the last Take, with arrays of exact size;
    /// the builder is then empty again.
    SPairChunk Take();

private:
    void x_Widen();

    SPairChunk m_Chunk;              ///< the arrays being filled (their capacity is kept)
    std::vector<uint32_t> m_LocalOf; ///< CCfgRows id -> index in m_Chunk.m_IdTable
    std::vector<uint32_t> m_Stamp;   ///< m_LocalOf[id] holds for this chunk when m_Stamp[id] == m_ChunkNo
    uint32_t m_ChunkNo = 1;
    bool m_Wide = false;             ///< this chunk has outgrown the 16-bit form
};
