// An input file stream that reads gzip- and bgzip-compressed files as well as
// plain ones (zlib's gzread passes uncompressed files through unchanged), so
// that every table the program reads may be stored compressed.
#pragma once

#include <zlib.h>

#include <istream>
#include <streambuf>
#include <string>
#include <vector>

class CGzInputStream : public std::istream {
public:
    /// Opens `path` for reading; good() is false when it cannot be opened.
    /// A read error or a damaged compressed stream later throws
    /// std::runtime_error("Cannot read input file '<path>': <reason>").
    explicit CGzInputStream(const std::string& path);
    ~CGzInputStream() override;
    CGzInputStream(const CGzInputStream&) = delete;
    CGzInputStream& operator=(const CGzInputStream&) = delete;

private:
    /// The buffer over one gzFile; refills from gzread.
    class CBuf : public std::streambuf {
    public:
        CBuf(const std::string& path);
        ~CBuf() override;
        bool IsOpen() const { return m_File != nullptr; }

    protected:
        int_type underflow() override;

    private:
        std::string m_Path;
        gzFile m_File = nullptr;
        std::vector<char> m_Data;
    };

    CBuf m_Buf;
};
