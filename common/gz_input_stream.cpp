// The gzip-aware input stream: a std::streambuf over zlib's gzFile.
#include "common/gz_input_stream.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Bytes asked of gzread at a time; also the size of zlib's own buffer.
const unsigned kChunk = 1 << 17;

}  // namespace

CGzInputStream::CBuf::CBuf(const std::string& path)
    : m_Path(path),
      m_File(gzopen(path.c_str(), "rb")),
      m_Data(kChunk)
{
    if (m_File)
        gzbuffer(m_File, kChunk);
}

CGzInputStream::CBuf::~CBuf()
{
    if (m_File)
        gzclose(m_File);
}

CGzInputStream::CBuf::int_type CGzInputStream::CBuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!m_File)
        return traits_type::eof();
    const int got = gzread(m_File, m_Data.data(), kChunk);
    int code = Z_OK;
    const char* reason = gzerror(m_File, &code);
    // A compressed stream that stops early reads to its end and then reports
    // Z_BUF_ERROR; a plain read error gives -1 with Z_ERRNO.
    if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
        const std::string why = code == Z_ERRNO       ? std::strerror(errno)
                                : code == Z_BUF_ERROR ? "the compressed data end early"
                                                      : reason;
        throw std::runtime_error("Cannot read input file '" + m_Path + "': " + why);
    }
    if (got == 0)
        return traits_type::eof();
    setg(m_Data.data(), m_Data.data(), m_Data.data() + got);
    return traits_type::to_int_type(*gptr());
}

CGzInputStream::CGzInputStream(const std::string& path) : std::istream(nullptr), m_Buf(path)
{
    rdbuf(&m_Buf);
    if (!m_Buf.IsOpen())
        setstate(std::ios::failbit);
    // Let the buffer's read errors reach the caller with their message.
    exceptions(std::ios::badbit);
}

CGzInputStream::~CGzInputStream() = default;
