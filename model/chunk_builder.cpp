// Filling a chunk's arrays and handing them over at their exact size.
#include "model/chunk_builder.hpp"

#include <algorithm>

#include "common/nuvex_assert.hpp"

void CChunkBuilder::AddPair(uint32_t pos, uint16_t dist, uint16_t count)
{
    if (m_Chunk.m_Sites.empty() || m_Chunk.m_Sites.back().first != pos)
        m_Chunk.m_Sites.emplace_back(pos, 0);
    ++m_Chunk.m_Sites.back().second;
    m_Chunk.m_Dist.push_back(dist);
    m_Chunk.m_Count.push_back(count);
}

void CChunkBuilder::AddCfg(uint32_t id, double weight)
{
    m_Chunk.m_Weights.push_back(weight);
    if (m_Wide) {
        m_Chunk.m_Ids.push_back(id);
        return;
    }
    if (id >= m_Stamp.size()) {
        const size_t size = std::max<size_t>(size_t(id) + 1, 2 * m_Stamp.size());
        m_Stamp.resize(size, 0);
        m_LocalOf.resize(size, 0);
    }
    if (m_Stamp[id] != m_ChunkNo) {
        if (m_Chunk.m_IdTable.size() == 65536) {
            x_Widen();
            m_Chunk.m_Ids.push_back(id);
            return;
        }
        m_Stamp[id] = m_ChunkNo;
        m_LocalOf[id] = static_cast<uint32_t>(m_Chunk.m_IdTable.size());
        m_Chunk.m_IdTable.push_back(id);
    }
    m_Chunk.m_Local.push_back(static_cast<uint16_t>(m_LocalOf[id]));
}

void CChunkBuilder::x_Widen()
{
    m_Wide = true;
    m_Chunk.m_Ids.resize(m_Chunk.m_Local.size());
    for (size_t e = 0; e < m_Chunk.m_Local.size(); ++e)
        m_Chunk.m_Ids[e] = m_Chunk.m_IdTable[m_Chunk.m_Local[e]];
    m_Chunk.m_Local.clear();
    m_Chunk.m_IdTable.clear();
}

SPairChunk CChunkBuilder::Take()
{
    NUVEX_ASSERT(m_Chunk.m_Dist.size() == m_Chunk.m_Count.size(), "nuvex_r");
    SPairChunk out(m_Chunk);  // copies are made at their exact size
    m_Chunk.Clear();
    m_Wide = false;
    if (++m_ChunkNo == 0) {
        // After 2^32 chunks the stamps start over.
        std::fill(m_Stamp.begin(), m_Stamp.end(), 0);
        m_ChunkNo = 1;
    }
    return out;
}
