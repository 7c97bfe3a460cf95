// Progress notes: shown only when enabled, each replacing the last.
#include <sstream>
#include <string>

#include "cli/progress.hpp"
#include "test_util.hpp"

namespace {

// Wraps a model with fixed answers in CNotingModel and checks both sides: the results, -1 and
// three grid rows, pass through unchanged, while CProgress writes its notes to a string stream, or
// nothing when disabled.
class CConstModel : public CLikelihoodModel {
public:
    double LogLikelihood(const SParams&) override { return -1; }
    void LikelihoodGrid(const SParams&, std::vector<SGridRow>& rows) override { rows.resize(3); }
};

TEST(Progress, NotesOnlyWhenEnabled)
{
    for (bool enabled : {true, false}) {
        std::ostringstream out;
        {
            CProgress progress(out, enabled);
            CConstModel base;
            CNotingModel noting(base, progress, "estimating rho", &SParams::m_Rho, "rho",
                                "(first)");
            EXPECT_EQ(-1, noting.LogLikelihood({0.01, 0.001, 0, 500}));
            noting.LogLikelihood({0.01, 0.011, 0, 500});
            std::vector<SGridRow> rows;
            noting.LikelihoodGrid({0.01, 0.001, 0, 500}, rows);
            EXPECT_EQ(3u, rows.size());
        }  // the destructor clears the last note
        // The leading codes return to the start of the line and erase it, so a short note leaves
        // no tail of a longer one. "(first)" follows evaluation 1 only.
        const std::string expect =
            enabled ? "\r\33[Kestimating rho: evaluation 1, rho 0.001 (first)"
                      "\r\33[Kestimating rho: evaluation 2, rho 0.011"
                      "\r\33[Kestimating rho: likelihood grid in one pass over the site pairs"
                      "\r\33[K"
                    : "";
        EXPECT_EQ(expect, out.str()) << "enabled " << enabled;
    }
}

}  // namespace
