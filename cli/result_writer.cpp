// The result writer: the plain parameter line or a tab-separated table.
#include "cli/result_writer.hpp"

#include <iomanip>
#include <ostream>
#include <stdexcept>

namespace {

// The value of a column that a row does not have (the estimate's
// log-likelihood, a grid point's extra columns).
const char* const kMissing = "NA";

}  // namespace

CResultWriter::EFormat CResultWriter::ParseFormat(const std::string& value)
{
    if (value == "text")
        return eText;
    if (value == "tsv")
        return eTsv;
    throw std::runtime_error("Unknown output format (" + value + "): expected text or tsv");
}

const std::vector<std::string>& CResultWriter::ParamColumns()
{
    // Filled on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> columns;
        for (const SParamColumn& column : kParamColumns)
            columns.push_back(column.m_Name);
        return columns;
    }();
    return names;
}

// Writes neither the cells before the parameters nor the line end; WriteResult supplies both.
void CResultWriter::x_WriteRow(const SParams& params, const std::vector<double>& extra,
                               const std::vector<std::string>& texts)
{
    PrintParams(m_Out, params);
    for (double value : extra)
        m_Out << '\t' << value;
    for (const std::string& text : texts)
        m_Out << '\t' << text;
}

void CResultWriter::WriteResult(const SParams& params, const std::vector<double>& extra,
                                const std::vector<SGridRow>* grid,
                                const std::vector<std::string>& texts)
{
    // Both counts are checked before any output, so a mismatch leaves no partial table behind.
    if (extra.size() != m_Extra.size())
        throw std::logic_error("CResultWriter: " + std::to_string(extra.size()) +
                               " extra values for " + std::to_string(m_Extra.size()) + " columns");
    if (texts.size() != m_Texts.size())
        throw std::logic_error("CResultWriter: " + std::to_string(texts.size()) +
                               " text values for " + std::to_string(m_Texts.size()) +
                               " text columns");
    if (m_Format == eTsv) {
        std::string header = grid ? "kind\tlog_likelihood\t" : "";
        for (const std::string& name : ParamColumns())
            header += name + '\t';
        for (const std::string& name : m_Extra)
            header += name + '\t';
        for (const std::string& name : m_Texts)
            header += name + '\t';
        // Each name was added with a tab behind it; the last tab would read as an extra, empty
        // column.
        header.pop_back();
        m_Out << header << '\n';
        if (grid) {
            // The grid points in the number format of the "ll: " lines.
            for (const SGridRow& row : *grid) {
                m_Out << "grid\t" << std::fixed << std::setprecision(5) << row.m_LogLik << '\t';
                // Fixed notation stays on in the stream until cleared, and would otherwise still
                // be set when PrintParams gets it.
                m_Out.unsetf(std::ios::floatfield);
                PrintParams(m_Out, row.m_Params);
                // Keeps the row as wide as the header: with three added columns, 2 + 4 + 3 = 9
                // cells.
                for (size_t i = 0; i < m_Extra.size() + m_Texts.size(); ++i)
                    m_Out << '\t' << kMissing;
                m_Out << '\n';
            }
            // Starts the estimate row with its first two cells, which x_WriteRow then completes.
            // Without a grid the header lacks these two columns, so the row begins with the
            // parameters.
            m_Out << "estimate\t" << kMissing << '\t';
        }
    }
    // Text mode comes straight here, so its output is this single line.
    x_WriteRow(params, extra, texts);
    m_Out << '\n';
}
