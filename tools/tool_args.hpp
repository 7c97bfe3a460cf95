// Command-line helpers of the extra tools: the words that ask for the usage
// or the version, value parsing (whole-text numbers with a clear message
// naming the option), and the entry point that turns errors into messages.
#pragma once

#include <cmath>
#include <exception>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools {

/// What a command-line word asks for instead of a run.
enum EInfoRequest { eNoInfo, eHelp, eVersion };

/// The spellings of the help and version words a tool takes.
enum EInfoSpellings {
    /// "-h", "-help", "--help"; "-version", "--version".
    eAllSpellings,
    /// "-help" and "-version" only: for a getopt parser, which reads the
    /// other spellings itself but would take these as bundled letters.
    eSingleDashLong
};

/// What `arg` asks for under `spellings`.
inline EInfoRequest InfoRequest(const std::string& arg, EInfoSpellings spellings = eAllSpellings)
{
    if (arg == "-help" || (spellings == eAllSpellings && (arg == "-h" || arg == "--help")))
        return eHelp;
    if (arg == "-version" || (spellings == eAllSpellings && arg == "--version"))
        return eVersion;
    return eNoInfo;
}

/// The request of the first word of argv[1 .. argc) that makes one
/// (InfoRequest), whatever its place, option values included; with
/// `stopAtDashDash` the words from "--" on are not looked at. eNoInfo when
/// no word asks.
inline EInfoRequest ScanInfoRequest(int argc, const char* const* argv,
                                    EInfoSpellings spellings = eAllSpellings,
                                    bool stopAtDashDash = false)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (stopAtDashDash && arg == "--")
            break;
        const EInfoRequest request = InfoRequest(arg, spellings);
        if (request != eNoInfo)
            return request;
    }
    return eNoInfo;
}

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

/// A tool's main: prints `usage` on a help request and "<name> (NUVEX)
/// <version>" on a version request, wherever they stand (status 0);
/// otherwise returns `run()`'s status, printing "<name>: <what>" and the usage
/// for a std::invalid_argument (a bad command line) and "<name>: <what>" for
/// any other exception, with status 1.
template <typename F>
int RunTool(int argc, char** argv, const char* name, const char* usage, const char* version, F run)
{
    switch (ScanInfoRequest(argc, argv)) {
        case eHelp:
            std::cout << usage;
            return 0;
        case eVersion:
            std::cout << name << " (NUVEX) " << version << '\n';
            return 0;
        case eNoInfo:
            break;
    }
    try {
        return run();
    } catch (const std::invalid_argument& e) {
        std::cerr << name << ": " << e.what() << "\n" << usage;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tools
