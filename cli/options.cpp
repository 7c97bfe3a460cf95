// The option table, its parser and usage text, and value conversion.
#include "cli/options.hpp"

#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/nuvex_model.hpp"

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
    opt.m_NumValues = 0;
    return opt;
}

bool s_IsValueArg(const char* arg)
{
    return arg[0] != '-' || std::string(arg) == "-";
}

}  // namespace

void PrintUsage(std::ostream& out, const char* progName, const TOptionMap& defaults,
                const std::string& banner)
{
    out << banner << "\nUsage:\n"
        << "   " << progName << " (see below for parameters)" << "\n"
        << "Where\n";
    for (const auto& entry : defaults) {
        const SOption& opt = entry.second;
        if (opt.m_Description.empty())
            continue;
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

TOptionMap BuildOptionTable()
{
    TOptionMap t;
    t["i"] = s_Value("input XML filename", true);
    t["lk"] = s_Value("file containing 2-locus likelihoods", true);
    t["start"] = s_Value("start position on assembly");
    t["stop"] = s_Value("stop position on assembly");
    t["fs-save"] = s_Value("save o|t f.s. distribution");
    t["fs-load"] = s_Value("load o|t f.s. distribution");
    t["gridout"] = s_Flag("With -surface, print the likelihood at every grid point.");
    t["help"] = s_Flag("Print this usage and exit (also -h, --help)");
    t["help"].m_SatisfiesRequired = true;
    t["model"] = s_Default("gc", "gc | crossover");
    t["small"] = s_Default("1e-4", "how small a probability will we still worry about?");
    t["maxbad"] = s_Default(
        "5", "max number of \"bad\" bases to allow in a pair (uses threshold set by -bad-q)");
    t["bad-q"] = s_Default("20", "quality scores below this level are considered \"bad\"");
    t["out-format"] = s_Default("text", "text | tsv: tsv adds a header line naming the columns");
    t["mindist"] = s_Default("10", "minimum distance between pairs of sites");
    t["site-incr"] = s_Default("1", "increment to shift when picking sites");
    t["trust-obs"] = s_Flag("Trust observations completely & do not condition on q-scores.");
    t["surface"] = s_Flag("Calc likelihood surface in grid across rho in one pass.");
    t["theta"] = s_Value("theta to use when estimating rho");
    t["joint-est"] = s_Flag("Estimate theta from FS, then use while estimating rho");
    t["version"] = s_Flag("Report program version");
    // Uncertainty and region jobs: the per-block curves of the surface pass.
    t["ci"] = s_Default("0", "bootstrap replicates for a 95% confidence interval of rho (0: none)");
    t["ci-method"] = s_Default("block", "block | model: the interval from resampled blocks, or from samples simulated at the estimate on the reads' own layout and re-estimated");
    t["ci-block"] = s_Default("5000", "block length in positions of the bootstrap, windows and curve files; a bootstrap alone picks it from the window unless given");
    t["seed"] = s_Default("1", "random seed of the bootstrap");
    t["windows"] = s_Value("estimate rho in windows of this many positions");
    t["window-step"] = s_Value("step between window starts (default the window length)");
    t["first-stop"] = s_Value("count only pairs whose first site is at most this position");
    t["curves-out"] = s_Value("write the per-block likelihood curves to this file");
    // Deep data: pairs beyond the table's depth, over-covered positions.
    t["deep-pairs"] = s_Default("split", "split | drop: site pairs deeper than the table (or -group-size) are split into groups of chromosomes, or dropped");
    t["group-size"] = s_Value("chromosomes per group of a split site pair; given, every deeper pair is split (default: 20, or the table's depth when smaller)");
    t["max-depth-ratio"] = s_Default("0", "leave out positions deeper than this multiple of the window's median depth (0: none)");
    t["version"].m_SatisfiesRequired = true;
    return t;
}

void AddEngineOptions(TOptionMap& t)
{
    t["threads"] = s_Value("threads to use (default: every core the process may use)");
    t["mem-budget"] = s_Default(std::to_string(kDefaultMemBudgetMB),
                                "MB of site pairs kept in memory; the rest go to a temporary file");
}

void ParseCommandLine(int argc, const char* const* argv, TOptionMap& options,
                      const std::string& banner)
{
    const TOptionMap defaults = options;
    std::string errors;
    std::string strays;

    int k = 1;
    while (k < argc) {
        const char* arg = argv[k];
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
        while (k < argc && s_IsValueArg(argv[k])) {
            opt.m_Value = argv[k];
            opt.m_HasValue = true;
            consumed = true;
            ++k;
        }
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
    if (!missing.empty() && !satisfied)
        errors += "\t* missing required options: " + missing + ".\n";

    if (!errors.empty()) {
        PrintUsage(std::cerr, argc > 0 ? argv[0] : "nuvex", defaults, banner);
        if (!strays.empty())
            std::cerr << "Warning:\n" << strays << "\n" << std::flush;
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
    if (in.fail() || !in.eof())
        throw std::runtime_error("Error converting '" + text + "': expected " + expected);
    return value;
}

}  // namespace

double ConvertValue(const std::string& text, double& out)
{
    out = text == "inf" ? std::numeric_limits<double>::infinity() : s_Convert<double>(text, "a number");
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
