// Command-line option table, parser, usage text and value conversion.
//
// The options are declared once, as the specs of cli/run_settings.hpp; the
// table made from them holds the values as text (defaults too), which are
// converted once, at the start of the run, into the run settings. The table
// is ordered by byte-wise name comparison, which is also the order of the
// usage listing and of the missing-required report.
#pragma once

#include <iosfwd>
#include <map>
#include <string>

/// One option's record.
struct SOption {
    bool m_HasValue = false;           ///< a default was declared or the option was given
    std::string m_Value;               ///< default text, then the given text (empty for flags)
    bool m_Required = false;           ///< the option must be given
    bool m_SatisfiesRequired = false;  ///< when given, missing required options are not reported
    int m_NumValues = 1;               ///< 0 for a flag, 1 for an option taking a value
    std::string m_Description;         ///< usage text; empty hides the option from the usage
    bool m_OnCommandLine = false;      ///< given on the command line (not only a default)
};

/// Option name (without the leading dash) -> record, byte-wise ordered.
typedef std::map<std::string, SOption> TOptionMap;

/// The usage banner handed to the parser.
extern const char* const kUsageBanner;

/// Builds the program's option table with its defaults from the option specs
/// (the engine options aside).
TOptionMap BuildOptionTable();
/// Adds the options of the likelihood engine, left out of the usage text:
/// "threads" (no default: every core the process may use) and "mem-budget"
/// (MB of site pairs kept in memory, default kDefaultMemBudgetMB).
void AddEngineOptions(TOptionMap& table);

/// True when the command line asks for the usage: no arguments at all, or
/// any argument "-h", "-help" or "--help".
bool IsHelpRequest(int argc, const char* const* argv);

/// Writes the usage text (banner, then one line per described option in
/// table order, with the defaults of `options`) to `out`; `progName` is the
/// program name as invoked.
void PrintUsage(std::ostream& out, const char* progName, const TOptionMap& options,
                const std::string& banner);

/// Fills `options` from argv[1..argc-1] ("--version" counts as "-version"). Prints the usage and throws
/// std::runtime_error listing unknown options, missing values and missing
/// required options; unknown plain arguments only produce a warning on
/// standard error.
void ParseCommandLine(int argc, const char* const* argv, TOptionMap& options,
                      const std::string& banner);

/// "inf" or a whole-text double; throws
/// "Error converting '<text>': expected a number".
double ConvertValue(const std::string& text, double& out);
/// A whole-text signed 32-bit integer; throws
/// "Error converting '<text>': expected a whole number".
int ConvertValue(const std::string& text, int& out);

/// True when the option exists in the table and has a value (flags: given).
bool IsGiven(const TOptionMap& options, const std::string& name);
