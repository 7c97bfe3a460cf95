// The buffered binary file and the pair-cache records.
#include "model/pair_cache.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

#include "common/nuvex_assert.hpp"

// Keeps site pairs as packed binary records in a stdio stream, behind one buffer that serves
// writing first and reading afterwards. Append serialises a pair through WriteBinary into the
// buffer, StartReading pushes the tail out and goes back to the start, and Next then decodes
// records through ReadBinary until the record count is reached. m_Writing tells which phase m_Cur
// and m_End belong to: they bound the free room while writing and the unread bytes while reading.
CBinFile::CBinFile(FILE* file, uint64_t capacity) : m_File(file), m_Capacity(capacity)
{
    NUVEX_ASSERT(file != nullptr && capacity > 0, "nuvex_r");
}

void CBinFile::x_Allocate()
{
    if (!m_Buffer)
        m_Buffer.reset(new char[m_Capacity]);  // left uninitialised: only used bytes are touched
}

bool CBinFile::x_WriteBuffer()
{
    const size_t pending = static_cast<size_t>(m_Cur - m_Buffer.get());
    if (pending == 0)
        return false;
    const size_t written = std::fwrite(m_Buffer.get(), 1, pending, m_File);
    if (written != pending) {
        std::cerr << "Error: x_WriteBuffer wrote " << written << " instead of " << pending
                  << std::endl;
        throw std::runtime_error("::write crunched");
    }
    m_Cur = m_Buffer.get();
    return true;
}

// Reached by the first Write and by one larger than the room left. Long items are split: with a
// capacity of 4, 10 bytes go as 4, 4 and 2, and the last 2 stay pending.
void CBinFile::x_WriteSlow(const char* data, size_t n)
{
    if (!m_Writing) {
        m_Writing = true;
        x_Allocate();
        m_Cur = m_Buffer.get();
        m_End = m_Buffer.get() + m_Capacity;
    }
    for (;;) {
        const size_t room = static_cast<size_t>(m_End - m_Cur);
        const size_t take = std::min(room, n);
        std::memcpy(m_Cur, data, take);
        m_Cur += take;
        data += take;
        n -= take;
        if (n == 0)
            return;
        x_WriteBuffer();
    }
}

size_t CBinFile::x_ReadSlow(char* dest, size_t n)
{
    // A Read in the writing phase falls through to here, so StartReading must come first.
    NUVEX_ASSERT(!m_Writing, "nuvex_r");
    size_t copied = 0;
    for (;;) {
        const size_t take = std::min(static_cast<size_t>(m_End - m_Cur), n - copied);
        // Before the first refill m_Cur may still be null, hence no memcpy of zero bytes.
        if (take > 0)
            std::memcpy(dest + copied, m_Cur, take);
        m_Cur += take;
        copied += take;
        if (copied == n)
            return n;
        x_Allocate();
        const size_t got = std::fread(m_Buffer.get(), 1, m_Capacity, m_File);
        m_Cur = m_Buffer.get();
        m_End = m_Cur + got;
        // A short fread still gives usable bytes; one of zero ends the loop, and the read fails
        // even if part of the item was copied.
        if (got == 0)
            break;
    }
    std::cerr << "Error: read read " << copied << " instead of " << n << std::endl;
    throw std::runtime_error("::read crunched");
}

void CBinFile::StartReading()
{
    if (m_Writing) {
        x_WriteBuffer();
        m_Writing = false;
    }
    std::fflush(m_File);
    std::rewind(m_File);
    // The empty range sends the next Read to x_ReadSlow for a refill and drops bytes left from an
    // earlier pass.
    m_Cur = m_End = m_Buffer.get();
}

void WriteBinary(CBinFile& file, const CNUVEXmodel::SSNPPair& pair)
{
    const size_t n = pair.m_Cfgs.size();
    if (n > kMaxRecordEntries)
        throw std::runtime_error("Site pair at distance " + std::to_string(pair.m_Dist) + " has " +
                                 std::to_string(n) + " configurations; a pair cache record holds at most " +
                                 std::to_string(kMaxRecordEntries));
    // The check above keeps this cast exact. A record takes 6 + 16n bytes, so three configurations
    // make 54.
    const uint16_t count = static_cast<uint16_t>(n);
    file.Write(&pair.m_Dist, sizeof pair.m_Dist);
    file.Write(&count, sizeof count);
    for (const auto& entry : pair.m_Cfgs) {
        file.Write(entry.first.m_Counts, sizeof entry.first.m_Counts);
        file.Write(&entry.second, sizeof entry.second);
    }
}

// Fields must be read in the order and widths WriteBinary uses, as no marker in the file would
// reveal a slip.
void ReadBinary(CNUVEXmodel::SSNPPair& pair, CBinFile& file)
{
    uint16_t count = 0;
    file.Read(&pair.m_Dist, sizeof pair.m_Dist);
    file.Read(&count, sizeof count);
    pair.m_Cfgs.resize(count);
    for (auto& entry : pair.m_Cfgs) {
        file.Read(entry.first.m_Counts, sizeof entry.first.m_Counts);
        file.Read(&entry.second, sizeof entry.second);
    }
}

namespace {

FILE* s_OpenTemp()
{
    FILE* file = std::tmpfile();
    if (file == nullptr)
        throw std::runtime_error("Cannot create the temporary file of the pair cache");
    return file;
}

}  // namespace

CPairCache::CPairCache(uint64_t capacity) : CPairCache(s_OpenTemp(), capacity) {}

CPairCache::CPairCache(FILE* file, uint64_t capacity) : m_File(file), m_Stream(file, capacity) {}

CPairCache::~CPairCache()
{
    if (m_Stream.IsWriting()) {
        try {
            m_Stream.x_WriteBuffer();
        } catch (...) {
            // x_WriteBuffer has reported the short write on standard error;
            // the file is discarded anyway, and a destructor must not throw.
        }
    }
    // m_Stream is destroyed after this, but it just frees its buffer and does not touch the closed
    // file.
    std::fclose(m_File);
}

void CPairCache::Append(const CNUVEXmodel::SSNPPair& pair)
{
    if (m_Count == UINT32_MAX)
        throw std::runtime_error("Too many site pairs for the pair cache");
    WriteBinary(m_Stream, pair);
    // Counted after the write, so that Next does not offer a record whose write threw.
    ++m_Count;
}

void CPairCache::StartReading()
{
    m_Stream.StartReading();
    m_ReadIndex = 0;
}
