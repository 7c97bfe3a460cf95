// Reading and writing the text of curve files (the rho curves of
// -curves-out, the theta curves of nuvex-spectrum): numbers at full
// precision, white-space separated fields, and the messages that name the
// file and line of a value that cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/// `value` at full precision ("%.17g"): it reads back to the same double.
std::string FullPrecision(double value);

/// The white-space separated fields of `text`.
std::vector<std::string> SplitFields(const std::string& text);

/// One line of a file being read, for its messages.
class CCurveLine {
public:
    /// `name` must outlive the object.
    CCurveLine(const std::string& name, size_t line) : m_Name(name), m_Line(line) {}

    /// Throws std::runtime_error "<name>:<line>: <what>".
    [[noreturn]] void Fail(const std::string& what) const;
    /// The whole of `text` as a number (inf and nan included); fails with
    /// "'<text>' is not a number".
    double Real(const std::string& text) const;
    /// The whole of `text` as a whole number up to `max`; fails with "'<text>'
    /// is not a whole number up to <max>".
    uint64_t Count(const std::string& text, uint64_t max) const;

private:
    const std::string& m_Name;
    size_t m_Line;
};
