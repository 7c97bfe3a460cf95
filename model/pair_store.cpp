// Keeping chunks in memory or in the spill file, and reading them back.
#include "model/pair_store.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/nuvex_assert.hpp"
#include "model/spill_file.hpp"

// Holds collected pairs as chunks of parallel arrays, in memory up to a budget and beyond it in a
// spill file. List numbers and weights can first be narrowed to 16 bits. Put notes the array sizes
// in the chunk's slot, then moves the chunk there or has x_Spill write it as one block; Get
// returns the kept chunk or rebuilds it from those sizes and the block's offset. Threads may Put
// into different slots at once: m_Lock guards the shared totals and distances, not the slots, so
// the counts taken over slots belong after the last Put.
uint64_t SPairChunk::Bytes() const
{
    uint64_t bytes = 0;
    EachArray([&bytes](const auto& v) { bytes += v.size() * sizeof(v[0]); });
    return bytes;
}

size_t SPairChunk::CfgCount() const
{
    // Each pair keeps one weight less than it has configurations.
    size_t n = WeightTotal();
    // Pairs with 3, 0 and 1 configurations store 2 + 0 + 0 weights; one more for each non-empty
    // pair gives back 4.
    for (size_t k = 0; k < PairCount(); ++k)
        n += Count(k) > 0 ? 1 : 0;
    return n;
}

void SPairChunk::NarrowLists()
{
    // m_ListStart has one entry more than there are lists, the end of the last one, so 65537
    // entries mean list numbers 0 to 65535, which just fit 16 bits.
    if (m_List.empty() || m_ListStart.size() > 65537)
        return;
    m_List16.assign(m_List.begin(), m_List.end());
    m_List.clear();
    m_List.shrink_to_fit();
}

void SPairChunk::NarrowWeights()
{
    constexpr size_t kMaxValues = 65536;
    if (m_Weights.empty())
        return;
    // Distinct bit patterns, numbered in order of first appearance, found
    // through an open-addressing table of value number + 1 (0: free).
    size_t size = 16;
    unsigned int sizeBits = 4;
    // Keeps the table at most half full, so that a probe always meets a free slot or its value.
    // 100 weights need 200 slots: size ends at 256 and sizeBits at 8.
    while (size < 2 * std::min(m_Weights.size(), kMaxValues)) {
        size *= 2;
        ++sizeBits;
    }
    std::vector<uint32_t> table(size, 0);
    std::vector<uint32_t> bitsOf;
    std::vector<uint16_t> idx(m_Weights.size());
    for (size_t i = 0; i < m_Weights.size(); ++i) {
        uint32_t bits;
        // Comparing bits instead of floats makes the replacement exact: 0.0 and -0.0 stay two
        // values, and a NaN matches itself.
        std::memcpy(&bits, &m_Weights[i], sizeof bits);
        // The product's high bits, which every bit of the value moves.
        size_t slot = (bits * 0x9E3779B1u) >> (32 - sizeBits);
        while (table[slot] != 0 && bitsOf[table[slot] - 1] != bits)
            slot = (slot + 1) & (size - 1);
        if (table[slot] == 0) {
            // No member has changed yet, so giving up here leaves the chunk intact.
            if (bitsOf.size() == kMaxValues)
                return;  // too many: the floats stay
            bitsOf.push_back(bits);
            table[slot] = static_cast<uint32_t>(bitsOf.size());
        }
        idx[i] = static_cast<uint16_t>(table[slot] - 1);
    }
    // Commonest values first, so that most reads of them hit the same few
    // cache lines (ties in order of first appearance).
    std::vector<uint32_t> uses(bitsOf.size(), 0);
    for (const uint16_t i : idx)
        ++uses[i];
    std::vector<uint32_t> order(bitsOf.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&uses](uint32_t a, uint32_t b) { return uses[a] > uses[b]; });
    // rank is the inverse of order. For weights a, b, b, idx is 0, 1, 1 and order is 1, 0; rank
    // turns idx into 1, 0, 0 over the values b, a.
    std::vector<uint16_t> rank(order.size());
    m_WeightValues.resize(order.size());
    for (size_t r = 0; r < order.size(); ++r) {
        rank[order[r]] = static_cast<uint16_t>(r);
        std::memcpy(&m_WeightValues[r], &bitsOf[order[r]], sizeof(float));
    }
    for (uint16_t& i : idx)
        i = rank[i];
    m_WeightIdx = std::move(idx);
    m_Weights.clear();
    m_Weights.shrink_to_fit();
}

CPairStore::CPairStore(size_t chunks, uint64_t memBudget, const std::string& tempDir)
    : m_Slots(chunks),
      m_Budget(memBudget),
      m_TempDir(tempDir)
{
}

CPairStore::~CPairStore() = default;

namespace {

// The chunk's distinct distances in ascending order, from a bitmap of the
// 16-bit distances (pairs outnumber distances by far).
std::vector<uint32_t> s_Distances(const SPairChunk& chunk)
{
    // Distance 130 sets bit 2 of word 2 and comes back as 2 * 64 + 2.
    std::vector<uint64_t> seen(65536 / 64, 0);
    for (uint16_t d : chunk.m_Dist)
        seen[d >> 6] |= uint64_t(1) << (d & 63);
    std::vector<uint32_t> dists;
    for (uint32_t w = 0; w < seen.size(); ++w)
        for (uint64_t bits = seen[w]; bits != 0; bits &= bits - 1)
            dists.push_back(w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)));
    return dists;
}

}  // namespace

// The caller holds m_Lock. Both inputs are sorted and free of duplicates, as the union needs, and
// so is the result for the next call.
void CPairStore::x_NoteDistances(const std::vector<uint32_t>& dists)
{
    std::vector<uint32_t> merged;
    merged.reserve(dists.size() + m_Distances.size());
    std::set_union(m_Distances.begin(), m_Distances.end(), dists.begin(), dists.end(),
                   std::back_inserter(merged));
    m_Distances.swap(merged);
}

void CPairStore::Put(size_t i, SPairChunk&& chunk)
{
    NUVEX_ASSERT(i < m_Slots.size());
    NUVEX_ASSERT(chunk.m_Dist.size() == chunk.m_List.size() + chunk.m_List16.size() &&
                 (chunk.m_List.empty() || chunk.m_List16.empty()) &&
                 (chunk.m_ListStart.empty() ? 0 : chunk.m_ListStart.back()) == chunk.m_Ids.size() &&
                 chunk.m_SiteBase.size() == chunk.m_Sites.size());
    // Sizes are noted before the chunk is moved or spilled; the pair and configuration counts then
    // need no disk read.
    SSlot& slot = m_Slots[i];
    slot.m_Pairs = chunk.m_Dist.size();
    slot.m_Cfgs = chunk.CfgCount();
    slot.m_Weights = chunk.m_Weights.size();
    slot.m_WeightIdx = chunk.m_WeightIdx.size();
    slot.m_WeightValues = chunk.m_WeightValues.size();
    slot.m_Sites = chunk.m_Sites.size();
    slot.m_Lists = chunk.m_ListStart.size();
    slot.m_Narrow = chunk.m_List.empty();
    slot.m_Ids = chunk.m_Ids.size();
    const uint64_t bytes = chunk.Bytes();
    const std::vector<uint32_t> dists = s_Distances(chunk);
    bool keep;
    uint64_t needBytes;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        x_NoteDistances(dists);
        ++m_PutCount;
        m_PutBytes += bytes;
        // Checking and claiming the bytes under one lock keeps threads from passing the budget
        // together. A small chunk may still fit after a larger one was spilled.
        keep = m_MemBytes + bytes <= m_Budget;
        if (keep)
            m_MemBytes += bytes;
        else if (!m_Spill)
            m_Spill = std::make_unique<CSpillFile>(m_TempDir);
        // What the spill file would take in the end at the size of the chunks so far.
        const uint64_t total = m_PutBytes / m_PutCount * m_Slots.size();
        const uint64_t onDisk = (m_Spill ? m_Spill->Size() : 0) + bytes;
        // With 10 slots, a budget of 700 and chunks of 300 bytes, the third Put expects 3000 in
        // total, of which 600 are in memory, and asks for 2400.
        needBytes = std::max(total > m_MemBytes ? total - m_MemBytes : 0, onDisk);
    }
    if (keep) {
        // Exact sizes, should the arrays have grown by doubling.
        chunk.ShrinkToFit();
        slot.m_Chunk = std::move(chunk);
        return;
    }
    // The disk write runs outside m_Lock, so it does not hold up threads that keep their chunks in
    // memory.
    x_Spill(slot, chunk, needBytes);
    chunk = SPairChunk();
}

void CPairStore::x_Spill(SSlot& slot, const SPairChunk& chunk, uint64_t needBytes)
{
    // The arrays one after the other, in one block.
    std::vector<char> block(chunk.Bytes());
    char* out = block.data();
    auto put = [&out](const auto& v) {
        const size_t n = v.size() * sizeof(v[0]);
        if (n > 0)
            std::copy_n(reinterpret_cast<const char*>(v.data()), n, out);
        out += n;
    };
    chunk.EachArray(put);
    slot.m_Offset = m_Spill->Append(block.data(), block.size(), needBytes);
    // Set once Append has returned, so a failed write does not leave a slot that claims to be on
    // disk.
    slot.m_Spilled = true;
}

// The slot list grows without m_Lock, so no other thread may use the store meanwhile.
size_t CPairStore::AddChunk(SPairChunk&& chunk)
{
    m_Slots.emplace_back();
    Put(m_Slots.size() - 1, std::move(chunk));
    return m_Slots.size() - 1;
}

// For a spilled chunk the result is `scratch` itself, overwritten by the next such Get with it;
// threads reading at once need one each.
const SPairChunk& CPairStore::Get(size_t i, SPairChunk& scratch) const
{
    const SSlot& slot = m_Slots.at(i);
    if (!slot.m_Spilled)
        return slot.m_Chunk;
    scratch.m_Sites.resize(slot.m_Sites);
    scratch.m_SiteBase.resize(slot.m_Sites);
    scratch.m_Dist.resize(slot.m_Pairs);
    scratch.m_List16.resize(slot.m_Narrow ? slot.m_Pairs : 0);
    scratch.m_List.resize(slot.m_Narrow ? 0 : slot.m_Pairs);
    scratch.m_ListStart.resize(slot.m_Lists);
    scratch.m_Ids.resize(slot.m_Ids);
    scratch.m_Weights.resize(slot.m_Weights);
    scratch.m_WeightIdx.resize(slot.m_WeightIdx);
    scratch.m_WeightValues.resize(slot.m_WeightValues);
    uint64_t offset = slot.m_Offset;
    auto get = [&](auto& v) {
        const size_t n = v.size() * sizeof(v[0]);
        if (n > 0)
            m_Spill->Read(offset, v.data(), n);
        offset += n;
    };
    // Relies on EachArray visiting the arrays in the order x_Spill wrote them, since offset
    // advances by each array's size.
    scratch.EachArray(get);
    return scratch;
}

uint64_t CPairStore::PairCount() const
{
    uint64_t n = 0;
    for (const SSlot& slot : m_Slots)
        n += slot.m_Pairs;
    return n;
}

uint64_t CPairStore::CfgCount() const
{
    uint64_t n = 0;
    for (const SSlot& slot : m_Slots)
        n += slot.m_Cfgs;
    return n;
}

std::vector<uint32_t> CPairStore::Distances() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Distances;
}

uint64_t CPairStore::MemoryBytes() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_MemBytes;
}

// Can vary with the order in which threads bring their chunks, as the budget goes to those that
// fit on arrival; the pairs read back do not.
size_t CPairStore::SpilledChunks() const
{
    size_t n = 0;
    for (const SSlot& slot : m_Slots)
        n += slot.m_Spilled ? 1 : 0;
    return n;
}
