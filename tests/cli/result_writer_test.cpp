// The result writer: the text line as always, and the tsv table with its
// header, added columns and grid rows.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/result_writer.hpp"
#include "test_util.hpp"

namespace {

// Runs the writer against a string stream and compares the complete output, so tabs, line ends and
// number formats all count. Each table case takes a fresh writer, registers its columns and then
// writes one result, because the extra values are matched to the columns already added. A second
// test covers format names and a mismatch between values and columns. Both tests write this same
// result, which prints as 0.01, 0.0185, 0 and 500.
const SParams kResult = {0.01, 0.0185, 0, 500};

TEST(ResultWriter, Formats)
{
    // Likelihoods of -12.5 and -3 must come out as -12.50000 and -3.00000, while the parameters
    // beside them keep their short form. Added columns belong to the estimate alone, so the grid
    // rows hold NA there.
    const std::vector<SGridRow> grid = {{{0.01, 0.001, 0, 500}, -12.5},
                                        {{0.01, 0.002, 0, 500}, -3}};
    const struct {
        const char* name;
        CResultWriter::EFormat format;
        std::vector<std::string> columns;
        std::vector<double> extra;
        bool withGrid;
        std::string expected;
    } cases[] = {
        {"text", CResultWriter::eText, {}, {}, false, "0.01\t0.0185\t0\t500\n"},
        {"text ignores the grid", CResultWriter::eText, {}, {}, true, "0.01\t0.0185\t0\t500\n"},
        {"text with added columns",
         CResultWriter::eText,
         {"ci_low", "ci_high"},
         {0.01, 0.03},
         false,
         "0.01\t0.0185\t0\t500\t0.01\t0.03\n"},
        {"tsv",
         CResultWriter::eTsv,
         {},
         {},
         false,
         "theta\trho\tgrowth_rate\ttract_length\n0.01\t0.0185\t0\t500\n"},
        {"tsv with added columns",
         CResultWriter::eTsv,
         {"ci_low", "ci_high"},
         {0.01, 0.03},
         false,
         "theta\trho\tgrowth_rate\ttract_length\tci_low\tci_high\n"
         "0.01\t0.0185\t0\t500\t0.01\t0.03\n"},
        {"tsv with grid and an added column",
         CResultWriter::eTsv,
         {"ci_low"},
         {0.01},
         true,
         "kind\tlog_likelihood\ttheta\trho\tgrowth_rate\ttract_length\tci_low\n"
         "grid\t-12.50000\t0.01\t0.001\t0\t500\tNA\n"
         "grid\t-3.00000\t0.01\t0.002\t0\t500\tNA\n"
         "estimate\tNA\t0.01\t0.0185\t0\t500\t0.01\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        CResultWriter writer(out, c.format);
        for (const std::string& name : c.columns)
            writer.AddColumn(name);
        writer.WriteResult(kResult, c.extra, c.withGrid ? &grid : nullptr);
        EXPECT_EQ(c.expected, out.str()) << c.name;
    }
}

TEST(ResultWriter, Misuse)
{
    EXPECT_EQ(CResultWriter::eText, CResultWriter::ParseFormat("text"));
    EXPECT_EQ(CResultWriter::eTsv, CResultWriter::ParseFormat("tsv"));
    EXPECT_THROW_MSG(CResultWriter::ParseFormat("TSV"), std::runtime_error,
                     "Unknown output format (TSV): expected text or tsv");
    std::ostringstream out;
    CResultWriter writer(out, CResultWriter::eTsv);
    writer.AddColumn("ci_low");
    // One column is registered but no extra value is passed, hence 0 against 1 in the message.
    EXPECT_THROW_MSG(writer.WriteResult(kResult), std::logic_error,
                     "CResultWriter: 0 extra values for 1 columns");
    // The count is checked before the header goes out, so a refused call leaves no partial table
    // behind.
    EXPECT_EQ("", out.str());
}

}  // namespace
