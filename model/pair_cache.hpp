// The cache of collected site pairs: an anonymous temporary file written once
// through a large buffer (CBinFile) and re-read from the start at every
// composite-likelihood evaluation. Records are packed with no framing:
// 4-byte distance, 2-byte entry count n, then n entries of 8 count bytes and
// one 8-byte double, all in native byte order (the file never leaves the
// process that wrote it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "model/nuvex_model.hpp"

/// Buffer size of the pair cache: large enough that an evaluation reads the
/// file with a handful of fread calls.
constexpr uint64_t kPairCacheCapacity = 100000000;
/// Largest number of configurations a record can hold (16-bit count).
constexpr size_t kMaxRecordEntries = 65535;

/// Buffered binary stream over a stdio stream (not owned). The buffer is
/// allocated on first use; the stream is written and then read, never both
/// at once.
class CBinFile {
public:
    /// Buffers `file` through `capacity` bytes (at least 1).
    CBinFile(FILE* file, uint64_t capacity);
    CBinFile(const CBinFile&) = delete;
    CBinFile& operator=(const CBinFile&) = delete;

    /// Appends n bytes, writing the buffer out each time it fills. Throws
    /// std::runtime_error("::write crunched") after a short fwrite.
    void Write(const void* data, size_t n)
    {
        if (m_Writing && static_cast<size_t>(m_End - m_Cur) >= n) {
            std::memcpy(m_Cur, data, n);
            m_Cur += n;
            return;
        }
        x_WriteSlow(static_cast<const char*>(data), n);
    }

    /// Copies the next n bytes to `dest` and returns n. Throws
    /// std::runtime_error("::read crunched") when the file ends first.
    size_t Read(void* dest, size_t n)
    {
        if (!m_Writing && static_cast<size_t>(m_End - m_Cur) >= n) {
            std::memcpy(dest, m_Cur, n);
            m_Cur += n;
            return n;
        }
        return x_ReadSlow(static_cast<char*>(dest), n);
    }

    /// Writes out pending output, rewinds the stream and empties the buffer
    /// so that the next Read refills it from the start of the file.
    void StartReading();

    /// True while the buffer holds output not yet written to the stream.
    bool IsWriting() const { return m_Writing; }
    uint64_t GetCapacity() const { return m_Capacity; }

    /// Writes the pending bytes with one fwrite; returns whether there were
    /// any. A short write prints "Error: x_WriteBuffer wrote <k> instead of
    /// <n>" to standard error and throws std::runtime_error("::write crunched").
    bool x_WriteBuffer();

private:
    void x_Allocate();
    void x_WriteSlow(const char* data, size_t n);
    size_t x_ReadSlow(char* dest, size_t n);

    FILE* m_File;
    uint64_t m_Capacity;
    bool m_Writing = false;
    std::unique_ptr<char[]> m_Buffer;
    char* m_Cur = nullptr;
    char* m_End = nullptr;
};

/// Appends the record of `pair`. Throws std::runtime_error when the pair has
/// more than kMaxRecordEntries configurations (nothing is written then).
void WriteBinary(CBinFile& file, const CNUVEXmodel::SSNPPair& pair);
/// Reads the next record into `pair`, reusing its storage.
void ReadBinary(CNUVEXmodel::SSNPPair& pair, CBinFile& file);

/// The site pairs of one window, in collection order, in an anonymous
/// temporary file that disappears when the cache is destroyed.
class CPairCache {
public:
    /// Opens a tmpfile(); throws std::runtime_error when it cannot.
    explicit CPairCache(uint64_t capacity = kPairCacheCapacity);
    /// Takes ownership of an open `file` (for tests of failing streams).
    CPairCache(FILE* file, uint64_t capacity);
    /// Writes out pending records and closes the file; a failed write is
    /// reported on standard error, never thrown.
    ~CPairCache();
    CPairCache(const CPairCache&) = delete;
    CPairCache& operator=(const CPairCache&) = delete;

    /// Appends a record.
    void Append(const CNUVEXmodel::SSNPPair& pair);
    /// Number of records appended.
    uint32_t GetRecordCount() const { return m_Count; }

    /// Rewinds to the first record.
    void StartReading();
    /// Reads the next record into the cache's scratch pair and returns it,
    /// or nullptr after the last record.
    const CNUVEXmodel::SSNPPair* Next()
    {
        if (m_ReadIndex >= m_Count)
            return nullptr;
        ReadBinary(m_Current, m_Stream);
        ++m_ReadIndex;
        return &m_Current;
    }

private:
    FILE* m_File;
    CNUVEXmodel::SSNPPair m_Current;
    uint32_t m_ReadIndex = 0;
    uint32_t m_Count = 0;
    CBinFile m_Stream;
};
