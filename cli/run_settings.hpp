// The run's settings: the filled option table converted once, at the start
// of the run, into typed values with every default applied, and checked. The
// run driver and everything it calls take these settings, never the table.
//
// A bad value is found here but reported at the point of the run where that
// option is used: a table or reads file that cannot be opened or read before
// that point is reported first (a missing table before a bad -small).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/result_writer.hpp"
#include "model/model_settings.hpp"

/// The points of a run at which a bad option value is reported, in run order.
enum ERunStage {
    eStageStart,         ///< before the table is opened: -out-format
    eStageTableOpened,   ///< table opened, not yet read: -model, -mindist
    eStageTableRead,     ///< table read: -small, -site-incr, -maxbad, -bad-q, -threads,
                         ///< -mem-budget, -theta
    eStageTableChecked,  ///< table checked, curve file not yet created: -ci, -ci-method,
                         ///< -ci-block, -seed,
                         ///< -windows, -window-step, -first-stop
    eStageReadsOpened    ///< reads opened, not yet read: -stop, -start
};

/// How -ci forms the interval of rho.
enum ECiMethod {
    eCiBlock,  ///< block bootstrap of the block curves
    eCiModel   ///< samples simulated at the estimate on the reads' layout
};

/// The outputs built on the per-block curves (CBlockOutputs).
struct SBlockSettings {
    unsigned int m_Replicates = 0;  ///< -ci: replicates of the interval, 0: no interval
    ECiMethod m_Method = eCiBlock;  ///< -ci-method
    uint32_t m_BlockLen = 5000;     ///< -ci-block: positions per block, at least 1
    /// -ci-block was given; else a bootstrap without -windows and -curves-out
    /// picks the length from the window (ChooseBlockLength).
    bool m_BlockLenGiven = false;
    uint32_t m_Seed = 1;                     ///< -seed of the bootstrap
    uint32_t m_WindowLen = 0;                ///< -windows: positions per window, 0: no windows
    uint32_t m_WindowStep = 0;               ///< -window-step, else the window length
    std::optional<uint32_t> m_FirstStop;     ///< -first-stop: last first site of a pair
    std::optional<std::string> m_CurvesOut;  ///< -curves-out: the curve file to write
};

/// Everything a run needs from the command line.
struct SRunSettings {
    bool m_Version = false;  ///< -version: print the version only
    CResultWriter::EFormat m_OutFormat = CResultWriter::eText;  ///< -out-format
    std::string m_TableName;                                    ///< -lk: the likelihood table
    std::string m_ReadsName;                  ///< -i: the XML reads, "-" for standard input
    ERecombModel m_Recomb = eGeneConversion;  ///< -model
    uint32_t m_MinDist = 10;                  ///< -mindist: smallest pair distance, at least 1
    /// -small, -site-incr, -maxbad, -bad-q (as its threshold), -trust-obs,
    /// -threads (default: every usable core) and -mem-budget (in bytes).
    SModelSettings m_Model;
    int m_BadQ = 20;                      ///< -bad-q; 0 with -trust-obs
    std::optional<double> m_Theta;        ///< -theta, in (0, 1); else the table's
    SBlockSettings m_Blocks;              ///< -ci ... -curves-out
    int m_Start = -1;                     ///< -start; -1: the reads' first position
    int m_Stop = -1;                      ///< -stop; -1: the reads' last position
    std::optional<std::string> m_FsSave;  ///< -fs-save
    std::optional<std::string> m_FsLoad;  ///< -fs-load
    bool m_JointEst = false;              ///< -joint-est
    bool m_Surface = false;               ///< -surface
    bool m_GridOut = false;               ///< -gridout (with -surface only)
    /// -sample-curves: the rho at which -ci samples are simulated and their
    /// grid curves written, instead of an estimate
    std::optional<double> m_SampleCurves;

    /// The first bad option value, if any, and the stage that reports it;
    /// the settings after it in checking order keep their defaults.
    std::exception_ptr m_Error;
    ERunStage m_ErrorStage = eStageStart;

    /// Rethrows the bad option value's exception when it is reported at
    /// `stage` or earlier; returns otherwise.
    void Require(ERunStage stage) const;
};

/// How an option is given.
enum EOptionKind {
    eOptValue,     ///< takes a value and may be left out
    eOptRequired,  ///< takes a value and must be given
    eOptFlag,      ///< takes no value
    eOptEngine     ///< takes a value; an engine option, added by AddEngineOptions
};

/// One option of nuvex, declared once: the option table, the usage and the
/// conversion into the run settings all come from it.
struct SOptionSpec {
    const char* m_Name;     ///< without the leading dash
    const char* m_Default;  ///< default text; nullptr: none
    EOptionKind m_Kind;
    ERunStage m_Stage;          ///< the point of the run that reports a bad value
    const char* m_Description;  ///< the usage text
    /// Converts and checks the option's value into `run`; nullptr when
    /// another option's reader reads it too.
    void (*m_Read)(const TOptionMap& options, SRunSettings& run);
    /// Given, missing required options are not reported (-help, -version).
    bool m_SatisfiesRequired = false;
};

/// Every option, in the order ReadRunSettings reads and checks them.
const std::vector<SOptionSpec>& OptionSpecs();

/// Converts and checks the options of `options` (built by BuildOptionTable
/// and AddEngineOptions, then filled by ParseCommandLine). Never throws for a
/// bad value: the first one, in the order the run uses them, is kept in
/// m_Error with its exact message ("Error converting ...", "Invalid ...").
[[nodiscard]] SRunSettings ReadRunSettings(const TOptionMap& options);

/// The -model text of `recomb`: "gc" or "crossover".
const char* RecombModelName(ERecombModel recomb);
