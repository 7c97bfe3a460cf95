// Whole runs on a sample and a table made at test time with nuvex-sim and
// nuvex-lktable: the printed output is the same for every thread count and
// whether or not the site pairs spill to the temporary file, and the spill
// file goes to $TMPDIR.
#include <memory>
#include <string>

#include "test_util.hpp"

namespace {

/// The sample (40 chromosomes over 1500 positions, read pairs of depth at
/// most 10) and an n = 10 table with a coarse grid, made once.
class CEngineRun : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_Dir = std::make_unique<testutil::CTempDir>();
        const std::string dir = s_Dir->Path();
        s_Made = testutil::RunCommand(std::string("'") + NUVEX_LKTABLE_BINARY +
                                          "' -n 10 -theta 0.01 -rhomax 100 -npts 21 -reps 20000 "
                                          "-o lk.txt",
                                      dir)
                         .status == 0 &&
                 testutil::RunCommand(std::string("'") + NUVEX_SIM_BINARY +
                                          "' -n 40 -L 1500 -rho 0.01 -theta 0.01 -max-depth 10 "
                                          "-o sample",
                                      dir)
                         .status == 0;
    }
    static void TearDownTestSuite() { s_Dir.reset(); }

    void SetUp() override { ASSERT_TRUE(s_Made) << "making the sample and the table failed"; }

    /// Runs nuvex on the sample with `extra` options (and `env` before the command).
    static testutil::SRunResult Run(const std::string& extra, const std::string& env = "")
    {
        return testutil::RunCommand(
            env + " '" + NUVEX_BINARY + "' -i reads.xml -lk ../lk.txt " + extra,
            s_Dir->Path() + "/sample");
    }

    static std::unique_ptr<testutil::CTempDir> s_Dir;
    static bool s_Made;
};

std::unique_ptr<testutil::CTempDir> CEngineRun::s_Dir;
bool CEngineRun::s_Made = false;

// Each run mode: one thread, several threads, and all pairs spilled print the same.
TEST_F(CEngineRun, OutputDoesNotDependOnThreadsOrSpilling)
{
    const char* const modes[] = {"-model crossover", "-surface -gridout -site-incr 3",
                                 "-joint-est"};
    for (const char* mode : modes) {
        const testutil::SRunResult one = Run(std::string(mode) + " -threads 1");
        ASSERT_EQ(0, one.status) << mode << "\n" << one.err;
        ASSERT_FALSE(one.out.empty()) << mode;
        for (const char* other : {"-threads 3", "-threads 2 -mem-budget 0"}) {
            const testutil::SRunResult r = Run(std::string(mode) + " " + other);
            EXPECT_EQ(0, r.status) << mode << " " << other << "\n" << r.err;
            EXPECT_EQ(one.out, r.out) << mode << " " << other;
            EXPECT_EQ(one.err, r.err) << mode << " " << other;
        }
    }
}

TEST_F(CEngineRun, SpillFileGoesToTmpdir)
{
    const std::string missing = s_Dir->Path() + "/no-such-dir";
    const testutil::SRunResult r = Run("-mem-budget 0", "TMPDIR='" + missing + "'");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Exception in NUVEX:\n\tCannot create the temporary file of the pair cache in " +
                  missing + ": No such file or directory\n",
              r.err);
    EXPECT_EQ("", r.out);
    // Within the budget nothing is written there.
    EXPECT_EQ(0, Run("", "TMPDIR='" + missing + "'").status);
}

TEST_F(CEngineRun, BadThreadCountIsAnError)
{
    const testutil::SRunResult r = Run("-threads 0");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(
        "Exception in NUVEX:\n\tInvalid number of threads (-threads 0): it must be at least 1\n",
        r.err);
}

}  // namespace
