// CChunkBuilder: a thread's writer of SPairChunks. It keeps its arrays from
// chunk to chunk, so that collecting millions of pairs neither regrows them
// nor copies them more than once, and it keeps each distinct configuration
// list once per chunk: a pair whose ids equal an earlier pair's names that
// list (found through a hash table of the chunk's lists).
#pragma once

#include <cstdint>
#include <vector>

#include "model/pair_store.hpp"

class CChunkBuilder {
public:
    /// Starts a pair at first site `pos`, `dist` positions from its second
    /// site, with `count` configurations to follow (AddCfg).
    void AddPair(uint32_t pos, uint16_t dist, uint16_t count);
    /// Adds a configuration of the current pair: its CCfgRows id and its
    /// weight (finite for the first: see SPairChunk for how it is kept).
    void AddCfg(uint32_t id, double weight);
    /// The chunk built since the last Take, with arrays of exact size;
    /// the builder is then empty again. Every pair must be complete.
    SPairChunk Take();

private:
    /// Names the list of the pair just completed: an equal earlier one, or its own.
    void x_EndPair();
    /// Doubles the hash table and puts every list in again.
    void x_Grow();

    SPairChunk m_Chunk;             ///< the arrays being filled (their capacity is kept)
    uint32_t m_Pending = 0;         ///< configurations the current pair still lacks
    uint32_t m_Start = 0;           ///< where the current pair's ids start in m_Chunk.m_Ids
    double m_First = 0;             ///< the current pair's first weight
    std::vector<uint64_t> m_Hash;   ///< per list of the chunk: the hash of its ids
    std::vector<uint32_t> m_Table;  ///< open addressing: list + 1, 0 for a free slot
};
