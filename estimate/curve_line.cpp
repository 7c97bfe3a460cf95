// Text of curve files: numbers, fields and line messages.
#include "estimate/curve_line.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

// The longest output, such as -1.7976931348623157e+308, has 24 characters, so the buffer leaves
// room to spare. Infinities come out as text that Real reads back.
std::string FullPrecision(double value)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

// Runs of white space count as one separator, so an empty column disappears and does not yield an
// empty field.
std::vector<std::string> SplitFields(const std::string& text)
{
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

void CCurveLine::Fail(const std::string& what) const
{
    throw std::runtime_error(m_Name + ":" + std::to_string(m_Line) + ": " + what);
}

double CCurveLine::Real(const std::string& text) const
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, because strtod then stops at the terminator just as it does
    // after a full match.
    if (text.empty() || *end != '\0')
        Fail("'" + text + "' is not a number");
    return v;
}

uint64_t CCurveLine::Count(const std::string& text, uint64_t max) const
{
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success. With `max` at UINT64_MAX,
    // ERANGE is the one sign of a number that is too large.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps the value, so "-1" must be refused by its first
    // character.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE || v > max)
        Fail("'" + text + "' is not a whole number up to " + std::to_string(max));
    return v;
}
