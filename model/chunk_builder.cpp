// Filling a chunk's arrays, with each distinct configuration list kept once,
// and handing them over at their exact size.
#include "model/chunk_builder.hpp"

#include <algorithm>
#include <cmath>

#include "common/nuvex_assert.hpp"

namespace {

// Gathers each pair's ids at the tail of m_Ids, then either keeps that tail as a new list or cuts
// it off in favour of an equal one. AddPair must be followed by exactly `count` AddCfg calls, the
// last of which closes the pair. Take empties the arrays, hashes and table together, because list
// numbers hold within one chunk only.
const size_t kFirstTable = 1 << 12;

uint64_t s_HashIds(const uint32_t* ids, size_t n)
{
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
    for (size_t j = 0; j < n; ++j) {
        h ^= ids[j];
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 32;
    }
    return h;
}

}  // namespace

void CChunkBuilder::AddPair(uint32_t pos, uint16_t dist, uint16_t count)
{
    NUVEX_ASSERT(m_Pending == 0);
    // Only the last site is compared, so pairs of one site must arrive in a row: positions 5, 5, 9
    // give (5, 2) and (9, 1).
    if (m_Chunk.m_Sites.empty() || m_Chunk.m_Sites.back().first != pos) {
        m_Chunk.m_Sites.emplace_back(pos, 0);
        m_Chunk.m_SiteBase.push_back(0);
    }
    ++m_Chunk.m_Sites.back().second;
    m_Chunk.m_Dist.push_back(dist);
    m_Start = static_cast<uint32_t>(m_Chunk.m_Ids.size());
    m_Pending = count;
    // No AddCfg will follow to close this pair.
    if (count == 0)
        x_EndPair();
}

void CChunkBuilder::AddCfg(uint32_t id, double weight)
{
    NUVEX_ASSERT(m_Pending > 0);
    if (m_Chunk.m_Ids.size() == m_Start) {
        NUVEX_ASSERT(std::isfinite(weight));
        m_First = weight;
        // Weights -10 and -12.5 add -10 to the site's base and store only -2.5.
        m_Chunk.m_SiteBase.back() += weight;
    } else {
        m_Chunk.m_Weights.push_back(static_cast<float>(weight - m_First));
    }
    m_Chunk.m_Ids.push_back(id);
    if (--m_Pending == 0)
        x_EndPair();
}

void CChunkBuilder::x_EndPair()
{
    std::vector<uint32_t>& ids = m_Chunk.m_Ids;
    std::vector<uint32_t>& starts = m_Chunk.m_ListStart;
    const uint32_t* mine = ids.data() + m_Start;
    const size_t n = ids.size() - m_Start;
    const uint64_t hash = s_HashIds(mine, n);
    if (m_Table.empty())
        m_Table.assign(kFirstTable, 0);
    // The mask replaces a modulo, so the table size must stay a power of two.
    size_t slot = hash & (m_Table.size() - 1);
    for (; m_Table[slot] != 0; slot = (slot + 1) & (m_Table.size() - 1)) {
        const uint32_t list = m_Table[slot] - 1;
        if (m_Hash[list] != hash || starts[list + 1] - starts[list] != n ||
            !std::equal(mine, mine + n, ids.data() + starts[list]))
            continue;
        // The pair's weights stay, since only ids are shared.
        ids.resize(m_Start);  // an earlier pair's list
        m_Chunk.m_List.push_back(list);
        return;
    }
    // The leading 0 lets list i span starts[i] to starts[i + 1].
    if (starts.empty())
        starts.push_back(0);
    starts.push_back(static_cast<uint32_t>(ids.size()));
    const uint32_t list = static_cast<uint32_t>(m_Hash.size());
    m_Hash.push_back(hash);
    m_Table[slot] = list + 1;
    m_Chunk.m_List.push_back(list);
    // At most half full, the table always has a free slot to end a probe; the 2049th list doubles
    // 4096 slots.
    if (2 * m_Hash.size() > m_Table.size())
        x_Grow();
}

void CChunkBuilder::x_Grow()
{
    m_Table.assign(2 * m_Table.size(), 0);
    // Lists are distinct, so no ids are compared.
    for (uint32_t list = 0; list < m_Hash.size(); ++list) {
        size_t slot = m_Hash[list] & (m_Table.size() - 1);
        while (m_Table[slot] != 0)
            slot = (slot + 1) & (m_Table.size() - 1);
        m_Table[slot] = list + 1;
    }
}

SPairChunk CChunkBuilder::Take()
{
    NUVEX_ASSERT(m_Pending == 0);
    SPairChunk out(m_Chunk);  // copies are made at their exact size
    out.NarrowLists();
    out.NarrowWeights();
    m_Chunk.Clear();
    m_Hash.clear();
    std::fill(m_Table.begin(), m_Table.end(), 0);
    return out;
}
