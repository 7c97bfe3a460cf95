// Helpers shared by the test programs: exception-message checks, the generated
// fixtures, temporary folders, a change of working folder undone on leaving,
// and running the real binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

/// Expects `stmt` to throw `exc_type` whose what() equals `msg` exactly.
#define EXPECT_THROW_MSG(stmt, exc_type, msg)                                      \
    do {                                                                           \
        try {                                                                      \
            stmt;                                                                  \
            ADD_FAILURE() << "no exception from: " #stmt;                          \
        } catch (const exc_type& e_) {                                             \
            EXPECT_EQ(std::string(msg), std::string(e_.what())) << "from: " #stmt; \
        }                                                                          \
    } while (0)

namespace testutil {

/// Path of a generated fixture below the fixture folder of the build tree:
/// "tables/lk_n{8,20,50}_t0.01.txt" (complete tables, theta 0.01, 101 rho
/// values up to 100) or "tiny/{reads.xml,nuvex_r.dtd,truth.json}" (30
/// simulated chromosomes over 2000 positions, rho and theta 0.01). ctest
/// makes them before the tests; a test program run by hand makes them on
/// first use (tests/make_fixtures.sh, a few seconds).
std::string FixturePath(const std::string& rel);

/// The text of a McVean-layout table with its lines without '#' (header,
/// blank and "Type" lines) and those configuration lines whose four counts
/// (00 01 10 11, after the '#') `keep` accepts.
std::string KeepConfigLines(const std::string& table,
                            const std::function<bool(const unsigned (&)[4])>& keep);

/// KeepConfigLines with the configurations in which both sites segregate.
std::string DoublySegregatingOnly(const std::string& table);

/// Path of a file in the source tree (e.g. "share/nuvex_r.dtd").
std::string SourcePath(const std::string& rel);

/// A fresh temporary folder, removed with its contents on destruction.
class CTempDir {
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;
    const std::string& Path() const { return m_Path; }
    /// Writes `text` to the file `name` in the folder; returns its path.
    std::string Write(const std::string& name, const std::string& text) const;
    /// Copies the DTD from share/ into the folder.
    void CopyDtd() const;

private:
    std::string m_Path;
};

/// Makes `dir` the working directory for its lifetime and goes back to the
/// one before on destruction, also when the test fails or throws on the way.
/// A folder that cannot be entered is a test failure, and Entered() is false.
class CWorkingDir {
public:
    explicit CWorkingDir(const std::string& dir);
    ~CWorkingDir();
    CWorkingDir(const CWorkingDir&) = delete;
    CWorkingDir& operator=(const CWorkingDir&) = delete;
    bool Entered() const { return m_Entered; }

private:
    std::string m_Old;
    bool m_Entered = false;
};

std::string ReadFile(const std::string& path);

struct SRunResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// Runs the nuvex binary with `args` (shell-quoted here) in folder `cwd`,
/// feeding `input` on standard input.
SRunResult RunNuvex(const std::string& args, const std::string& cwd = ".",
                    const std::string& input = "");

/// a_n = sum of 1/i for i = 1 .. n-1 (0 for n <= 1): the harmonic number
/// behind the neutral expectations.
double Harmonic(unsigned n);

/// The parts of `text` between the separators `sep` (a last empty part is
/// dropped, so "a\nb\n" split at '\n' gives "a" and "b").
std::vector<std::string> Split(const std::string& text, char sep);
/// The lines of `text`.
inline std::vector<std::string> Lines(const std::string& text)
{
    return Split(text, '\n');
}

/// Runs any shell command line in `cwd` and captures its output.
SRunResult RunCommand(const std::string& command, const std::string& cwd = ".",
                      const std::string& input = "");

}  // namespace testutil
