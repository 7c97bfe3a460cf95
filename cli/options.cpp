// The option table, its parser and usage text, and value conversion.
#include "cli/options.hpp"

#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cli/run_settings.hpp"

// Turns the option specs into a table of text values, fills it from the command line and converts
// single values on demand. The table must be complete before ParseCommandLine runs, since a name
// it does not hold is an error there. Parsing gathers its errors and throws once at the end, so
// one run reports them together. A malformed number passes the parser and fails only in
// ConvertValue.
const char* const kUsageBanner = "Velmarin (NUVEX) -- now, with recombination";

namespace {

SOption s_Value(const std::string& description, bool required = false)
{
    SOption opt;
    opt.m_Required = required;
    opt.m_Description = description;
    return opt;
}

SOption s_Default(const std::string& value, const std::string& description)
{
    SOption opt = s_Value(description);
    opt.m_HasValue = true;
    opt.m_Value = value;
    return opt;
}

SOption s_Flag(const std::string& description)
{
    SOption opt = s_Value(description);
    // Zero makes the parser leave the next argument alone and the usage omit the "<>".
    opt.m_NumValues = 0;
    return opt;
}

bool s_IsValueArg(const char* arg)
{
    // A lone "-" and an empty argument count as values; "-5" does not and is looked up as an
    // option name.
    return arg[0] != '-' || std::string(arg) == "-";
}

}  // namespace

void PrintUsage(std::ostream& out, const char* progName, const TOptionMap& defaults,
                const std::string& banner)
{
    out << banner << "\nUsage:\n"
        << "   " << progName << " (see below for parameters)"
        << "\n"
        << "Where\n";
    for (const auto& entry : defaults) {
        const SOption& opt = entry.second;
        if (opt.m_Description.empty())
            continue;
        // Brackets mark what may be left out and "<>" what takes a value: an optional flag prints
        // as "[-name] --> ", an optional value as "[-name <> ] --> ".
        out << "   " << (opt.m_Required ? " " : "[") << "-" << entry.first
            << (opt.m_NumValues > 0 ? " <> " : "") << (opt.m_Required ? "" : "]") << " --> "
            << opt.m_Description;
        if (opt.m_HasValue)
            out << " (default " << opt.m_Value << ")";
        out << "\n" << std::flush;
    }
}

bool IsHelpRequest(int argc, const char* const* argv)
{
    if (argc <= 1)
        return true;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "-h" || arg == "-help" || arg == "--help")
            return true;
    }
    return false;
}

namespace {

// The option of `spec` as the table holds it before parsing.
SOption s_FromSpec(const SOptionSpec& spec)
{
    // The kind is tested first, so a flag takes no default; a spec with a default is not marked
    // required, as only the last branch passes that on.
    SOption opt = spec.m_Kind == eOptFlag ? s_Flag(spec.m_Description)
                  : spec.m_Default        ? s_Default(spec.m_Default, spec.m_Description)
                                   : s_Value(spec.m_Description, spec.m_Kind == eOptRequired);
    opt.m_SatisfiesRequired = spec.m_SatisfiesRequired;
    return opt;
}

}  // namespace

TOptionMap BuildOptionTable()
{
    TOptionMap t;
    for (const SOptionSpec& spec : OptionSpecs())
        if (spec.m_Kind != eOptEngine)
            t[spec.m_Name] = s_FromSpec(spec);
    return t;
}

void AddEngineOptions(TOptionMap& t)
{
    for (const SOptionSpec& spec : OptionSpecs())
        if (spec.m_Kind == eOptEngine)
            t[spec.m_Name] = s_FromSpec(spec);
}

void ParseCommandLine(int argc, const char* const* argv, TOptionMap& options,
                      const std::string& banner)
{
    // Copied before any option is set, so the usage printed on failure shows the declared defaults
    // and not values from this command line.
    const TOptionMap defaults = options;
    std::string errors;
    std::string strays;

    int k = 1;
    while (k < argc) {
        const char* arg = argv[k];
        // Plain arguments get here at the start, after a flag or after an unknown option; those
        // behind a value option are taken by the inner loop.
        if (arg[0] != '-') {
            strays += "\t* unknown argument on command line '" + std::string(arg) + "'\n";
            ++k;
            continue;
        }
        // The long form of the version flag, as other programs spell it.
        const std::string name = std::string(arg) == "--version" ? "version" : arg + 1;
        auto found = options.find(name);
        if (found == options.end()) {
            errors += "\t* unknown option '" + std::string(arg) + "'\n";
            ++k;
            continue;
        }
        SOption& opt = found->second;
        opt.m_OnCommandLine = true;
        ++k;
        if (opt.m_NumValues == 0) {
            opt.m_Value.clear();
            opt.m_HasValue = true;
            continue;
        }
        bool consumed = false;
        // Takes a whole run of values and keeps the last: "-theta 1 2" leaves "2".
        while (k < argc && s_IsValueArg(argv[k])) {
            opt.m_Value = argv[k];
            opt.m_HasValue = true;
            consumed = true;
            ++k;
        }
        // An option that already holds a value, from its default or an earlier occurrence, may be
        // repeated without one and keeps it.
        if (!consumed && !opt.m_HasValue)
            errors += "\t* option '" + std::string(arg) + "' is missing required parameter.\n";
    }

    std::string missing;
    bool satisfied = false;
    for (const auto& entry : options) {
        if (entry.second.m_Required && !entry.second.m_HasValue)
            missing += (missing.empty() ? "" : ", ") + entry.first;
        if (entry.second.m_SatisfiesRequired && entry.second.m_HasValue)
            satisfied = true;
    }
    // One satisfying option silences the whole report, however many required options are missing.
    if (!missing.empty() && !satisfied)
        errors += "\t* missing required options: " + missing + ".\n";

    if (!errors.empty()) {
        PrintUsage(std::cerr, argc > 0 ? argv[0] : "nuvex", defaults, banner);
        if (!strays.empty())
            std::cerr << "Warning:\n" << strays << "\n" << std::flush;
        // Drops the leading tab, because the handler in main writes its own before the message.
        throw std::runtime_error(errors.substr(1));
    }
    if (!strays.empty())
        std::cerr << "Warning:\n" << strays << "\n" << std::flush;
}

namespace {

template <typename T>
T s_Convert(const std::string& text, const char* expected)
{
    std::istringstream in(text);
    T value{};
    in >> value;
    // The read must succeed and also use up the text: "12" passes, while "12x", "12 " and an empty
    // text throw.
    if (in.fail() || !in.eof())
        throw std::runtime_error("Error converting '" + text + "': expected " + expected);
    return value;
}

}  // namespace

double ConvertValue(const std::string& text, double& out)
{
    // Stream extraction does not read "inf", so that exact spelling is matched by hand.
    out = text == "inf" ? std::numeric_limits<double>::infinity()
                        : s_Convert<double>(text, "a number");
    return out;
}

int ConvertValue(const std::string& text, int& out)
{
    out = s_Convert<int>(text, "a whole number");
    return out;
}

bool IsGiven(const TOptionMap& options, const std::string& name)
{
    auto found = options.find(name);
    return found != options.end() && found->second.m_HasValue;
}
