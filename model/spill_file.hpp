// CSpillFile: the anonymous temporary file that takes the collected site
// pairs beyond the memory budget. It is created in $TMPDIR (or /tmp),
// removed from the directory at once (it disappears with the process), and
// written and read at explicit offsets, so that several threads may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CSpillFile {
public:
    /// The directory of temporary files: $TMPDIR when set and not empty, else /tmp.
    static std::string TempDir();

    /// Creates the file in `dir` (TempDir() when empty); throws
    /// std::runtime_error "Cannot create the temporary file of the pair cache
    /// in <dir>: <reason>" when it cannot.
    explicit CSpillFile(const std::string& dir = "");
    /// Takes ownership of the open descriptor `fd`, reported as a file in `dir`
    /// (for tests of failing devices).
    CSpillFile(int fd, const std::string& dir);
    ~CSpillFile();
    CSpillFile(const CSpillFile&) = delete;
    CSpillFile& operator=(const CSpillFile&) = delete;

    /// Appends n bytes and returns their offset. `needBytes` is the caller's
    /// estimate of the whole file's size, for the message of a full device:
    /// std::runtime_error "no space left on device while writing the pair
    /// cache in <dir> (need about <N> MB)". Other failures: "Cannot write the
    /// pair cache in <dir>: <reason>". Thread-safe.
    uint64_t Append(const void* data, size_t n, uint64_t needBytes);
    /// Reads n bytes at `offset` into `dest`; throws std::runtime_error
    /// "Cannot read the pair cache in <dir>: <reason>" on failure or a short
    /// read. Thread-safe.
    void Read(uint64_t offset, void* dest, size_t n) const;
    /// Bytes written so far.
    uint64_t Size() const;
    /// The directory the file was made in.
    const std::string& Dir() const { return m_Dir; }

private:
    [[noreturn]] void x_WriteFailed(int err, uint64_t needBytes) const;

    int m_Fd = -1;
    std::string m_Dir;
    mutable std::mutex m_Lock;  ///< guards m_Size
    uint64_t m_Size = 0;
};
