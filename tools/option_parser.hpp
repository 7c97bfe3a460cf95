// The command-line parser of the extra tools. A tool declares each option
// once, in a table of name, whether it takes a value and what to do with the
// value; COptionParser walks argv in order, stops at a help or version word,
// hands the value of each option to its setter and throws the tools' messages
// for an unknown option, a missing value and a stray word. The setters throw
// "bad value '<text>' for <opt>" through ParseCount and ParseReal.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/tool_args.hpp"

namespace tools {

/// Reads the value of option `opt` (the name as given); throws
/// std::invalid_argument for a bad value.
using TOptionSetter = std::function<void(const std::string& opt, const std::string& value)>;

/// One option of a tool.
struct SOption {
    std::string m_Name;        ///< as typed, dash included: "-n"
    bool m_TakesValue = true;  ///< false for a flag
    TOptionSetter m_Set;       ///< called with the value; "" for a flag
};

/// An option whose value `set` reads.
inline SOption ValueOption(std::string name, TOptionSetter set)
{
    return {std::move(name), true, std::move(set)};
}

/// An option without a value: sets `field` to true.
inline SOption FlagOption(std::string name, bool& field)
{
    return {std::move(name), false,
            [&field](const std::string&, const std::string&) { field = true; }};
}

/// An option whose value is kept as given.
inline SOption TextOption(std::string name, std::string& field)
{
    return ValueOption(std::move(name),
                       [&field](const std::string&, const std::string& value) { field = value; });
}

/// An option whose value `convert(opt, value)` reads into `field`.
template <typename T, typename F>
SOption FieldOption(std::string name, T& field, F convert)
{
    return ValueOption(std::move(name),
                       [&field, convert](const std::string& opt, const std::string& value) {
                           field = convert(opt, value);
                       });
}

/// An option whose value is a whole non-negative integer of the field's type
/// (ParseCount).
template <typename T>
SOption CountOption(std::string name, T& field)
{
    return FieldOption(std::move(name), field, ParseCount<T>);
}

/// An option whose value is a finite real (ParseReal).
inline SOption RealOption(std::string name, double& field)
{
    return FieldOption(std::move(name), field, ParseReal);
}

/// How an unknown word with no word after it is reported.
enum ETrailingUnknown {
    /// "unknown option '<word>'", as anywhere else.
    eUnknownOption,
    /// As an option without its value: "missing value for <word>", or
    /// "unexpected argument '<word>'" for a word that does not look like an
    /// option (IsOptionWord).
    eMissingValue
};

/// Whether `word` looks like an option: '-' and at least one more character.
inline bool IsOptionWord(const std::string& word)
{
    return word.size() > 1 && word[0] == '-';
}

/// Reads a tool's argv against its table of options. Each word in an
/// option's place is a help or version word (InfoRequest), a positional
/// argument (when the tool takes them, for a word that is not IsOptionWord)
/// or an option; an option that takes a value takes the next word, whatever
/// it is.
class COptionParser {
public:
    /// The parser of `options`. Words that are not IsOptionWord go to
    /// `positional` when given; without it they are read as option names.
    explicit COptionParser(std::vector<SOption> options, ETrailingUnknown trailing = eUnknownOption,
                           std::function<void(const std::string&)> positional = nullptr)
        : m_Options(std::move(options)),
          m_Trailing(trailing),
          m_Positional(std::move(positional))
    {
    }

    /// Reads argv[1 .. argc) in order, calling the setters. Returns the
    /// request of the first help or version word in an option's place
    /// (reading no further), else eNoInfo. Throws std::invalid_argument
    /// "unknown option '<word>'", "missing value for <opt>", the
    /// ETrailingUnknown texts, or what a setter throws.
    EInfoRequest Parse(int argc, const char* const* argv) const
    {
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            const EInfoRequest info = InfoRequest(word);
            if (info != eNoInfo)
                return info;
            if (m_Positional && !IsOptionWord(word)) {
                m_Positional(word);
                continue;
            }
            const bool last = i + 1 >= argc;
            const SOption* option = x_Find(word);
            if (!option) {
                if (last && m_Trailing == eMissingValue)
                    throw std::invalid_argument(IsOptionWord(word)
                                                    ? "missing value for " + word
                                                    : "unexpected argument '" + word + "'");
                throw std::invalid_argument("unknown option '" + word + "'");
            }
            if (!option->m_TakesValue) {
                option->m_Set(word, std::string());
                continue;
            }
            if (last)
                throw std::invalid_argument("missing value for " + word);
            option->m_Set(word, argv[++i]);
        }
        return eNoInfo;
    }

private:
    /// The option named `name`; nullptr for none.
    const SOption* x_Find(const std::string& name) const
    {
        for (const SOption& option : m_Options)
            if (option.m_Name == name)
                return &option;
        return nullptr;
    }

    std::vector<SOption> m_Options;                        ///< the tool's table
    ETrailingUnknown m_Trailing;                           ///< how an unknown last word reads
    std::function<void(const std::string&)> m_Positional;  ///< empty: no positional arguments
};

}  // namespace tools
