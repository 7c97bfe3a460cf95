// Creating, writing and reading the spill file with checked system calls.
#include "model/spill_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Stores byte ranges in a temporary file that has no lasting name. Append reserves a range by
// advancing m_Size under the lock and writes it outside the lock; Read fetches a range by offset.
// Both use positioned calls, so threads share no file position. The file records no boundaries, so
// the caller must keep each returned offset and its length.
std::string s_Reason(int err)
{
    return std::strerror(err);
}

}  // namespace

std::string CSpillFile::TempDir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

CSpillFile::CSpillFile(const std::string& dir) : m_Dir(dir.empty() ? TempDir() : dir)
{
    // An unnamed file where the file system supports it; otherwise a named
    // one, unlinked at once.
    m_Fd = ::open(m_Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // Only errors that suggest O_TMPFILE is unsupported lead to the named file; others, such as a
    // missing directory, are reported directly.
    if (m_Fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = m_Dir + "/nuvex-pairs-XXXXXX";
        // mkstemp replaces the X characters in place, so it needs a writable, null-terminated
        // buffer.
        std::vector<char> path(name.begin(), name.end());
        path.push_back('\0');
        m_Fd = ::mkstemp(path.data());
        if (m_Fd >= 0)
            ::unlink(path.data());
    }
    if (m_Fd < 0)
        throw std::runtime_error("Cannot create the temporary file of the pair cache in " + m_Dir +
                                 ": " + s_Reason(errno));
}

CSpillFile::CSpillFile(int fd, const std::string& dir) : m_Fd(fd), m_Dir(dir) {}

CSpillFile::~CSpillFile()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

// Includes ranges that Append has reserved but not yet finished writing.
uint64_t CSpillFile::Size() const
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Size;
}

void CSpillFile::x_WriteFailed(int err, uint64_t needBytes) const
{
    if (err == ENOSPC || err == EDQUOT) {
        // Rounds up to whole units of 2^20 bytes: 3,000,000 bytes are reported as 3 MB.
        const uint64_t mb = (needBytes + (1u << 20) - 1) >> 20;
        throw std::runtime_error("no space left on device while writing the pair cache in " +
                                 m_Dir + " (need about " + std::to_string(mb) + " MB)");
    }
    throw std::runtime_error("Cannot write the pair cache in " + m_Dir + ": " + s_Reason(err));
}

uint64_t CSpillFile::Append(const void* data, size_t n, uint64_t needBytes)
{
    uint64_t offset;
    {
        // Two threads appending 100 and 50 bytes get separate ranges, for example at 0 and 100. A
        // failed write does not give its range back.
        std::lock_guard<std::mutex> hold(m_Lock);
        offset = m_Size;
        m_Size += n;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        // pwrite may accept only part of the data, so the loop continues from the first unwritten
        // byte.
        const ssize_t wrote = ::pwrite(m_Fd, bytes + done, n - done, off_t(offset + done));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            x_WriteFailed(errno, needBytes);
        }
        if (wrote == 0)
            x_WriteFailed(ENOSPC, needBytes);  // a device that takes nothing more is full
        done += size_t(wrote);
    }
    return offset;
}

void CSpillFile::Read(uint64_t offset, void* dest, size_t n) const
{
    char* bytes = static_cast<char*>(dest);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(m_Fd, bytes + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means end of file and sets no errno, hence the separate message.
        if (got <= 0)
            throw std::runtime_error("Cannot read the pair cache in " + m_Dir + ": " +
                                     (got < 0 ? s_Reason(errno) : std::string("file too short")));
        done += size_t(got);
    }
}
