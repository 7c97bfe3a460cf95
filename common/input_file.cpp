// Input files: a stat before the open tells a directory and an empty file
// from a readable one, which a stream alone reports only as a failed read.
#include "common/input_file.hpp"

#include <sys/stat.h>

#include <stdexcept>

void OpenInputFile(const std::string& name, std::ifstream& in)
{
    struct stat info;
    const bool known = ::stat(name.c_str(), &info) == 0;
    if (known) {
        if (S_ISDIR(info.st_mode))
            throw std::runtime_error("Cannot open input file '" + name + "': it is a directory");
        if (S_ISREG(info.st_mode) && info.st_size == 0)
            throw std::runtime_error("Input file '" + name + "' is empty");
    }
    in.open(name);
    if (!in.good())
        throw std::runtime_error("Cannot open input file '" + name + "'");
    // A pipe or a device has no size beforehand: look at its first byte.
    if (known && !S_ISREG(info.st_mode))
        RequireNonEmpty(in, "Input file '" + name + "'");
}

void RequireNonEmpty(std::istream& in, const std::string& what)
{
    if (in.peek() == std::char_traits<char>::eof())
        throw std::runtime_error(what + " is empty");
    in.clear();
}
