// Value parsing for the command lines of the extra tools: whole-text numbers
// with a clear message naming the option.
#pragma once

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

/// A whole-text non-negative integer of type T; throws std::invalid_argument
/// "bad value '<text>' for <opt>" otherwise (a leading '-' is refused so that
/// an unsigned type cannot wrap).
template <typename T>
T ParseCount(const std::string& opt, const std::string& text)
{
    std::istringstream in(text);
    T v{};
    if (text.empty() || text[0] == '-' || !(in >> v) || !(in >> std::ws).eof())
        throw std::invalid_argument("bad value '" + text + "' for " + opt);
    return v;
}

/// A whole-text finite real; throws as ParseCount.
inline double ParseReal(const std::string& opt, const std::string& text)
{
    std::istringstream in(text);
    double v = 0;
    if (text.empty() || !(in >> v) || !(in >> std::ws).eof() || !std::isfinite(v))
        throw std::invalid_argument("bad value '" + text + "' for " + opt);
    return v;
}

/// Comma-separated values, each read by `parse(opt, item)` (ParseCount<T> or
/// ParseReal); an empty item throws as ParseCount.
template <typename T, typename F>
std::vector<T> ParseList(const std::string& opt, const std::string& text, F parse)
{
    std::vector<T> values;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        values.push_back(parse(opt, text.substr(from, comma - from)));
        if (comma == std::string::npos)
            return values;
        from = comma + 1;
    }
}

}  // namespace tools
