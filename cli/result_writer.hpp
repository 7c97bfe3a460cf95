// The result on standard output in the format of -out-format: "text" (the
// parameter line alone, as always) or "tsv" (a header line naming the columns,
// then the rows). Options that add result columns register them here, so that
// the tsv header and the rows stay in step.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/params.hpp"
#include "model/likelihood_model.hpp"

class CResultWriter {
public:
    enum EFormat { eText, eTsv };

    /// "text" or "tsv"; throws std::runtime_error
    /// "Unknown output format (<value>): expected text or tsv" otherwise.
    static EFormat ParseFormat(const std::string& value);

    CResultWriter(std::ostream& out, EFormat format) : m_Out(out), m_Format(format) {}

    EFormat GetFormat() const { return m_Format; }

    /// Adds a result column after the four parameters; its values are the
    /// `extra` values of WriteResult, in the order the columns were added.
    void AddColumn(const std::string& name) { m_Extra.push_back(name); }
    /// Adds a text column after every number column; its values are the
    /// `texts` of WriteResult, in the order these columns were added.
    void AddTextColumn(const std::string& name) { m_Texts.push_back(name); }

    /// Writes the result: in text mode the parameters and the extra values
    /// separated by tabs, in the stream's current number format, and a
    /// newline (`grid` is not used: the text grid is RefineGrid's "ll: "
    /// lines); in tsv mode the header line first, with a "kind" and a
    /// "log_likelihood" column in front when `grid` is given and one "grid"
    /// row per grid point (NA in the extra columns) before the "estimate" row
    /// (NA as its log-likelihood). `extra` must hold one value per added
    /// column and `texts` one per added text column; throws
    /// std::logic_error otherwise.
    void WriteResult(const SParams& params, const std::vector<double>& extra = {},
                     const std::vector<SGridRow>* grid = nullptr,
                     const std::vector<std::string>& texts = {});

    /// Names of the four parameter columns, in order.
    static const std::vector<std::string>& ParamColumns();

private:
    void x_WriteRow(const SParams& params, const std::vector<double>& extra,
                    const std::vector<std::string>& texts);

    std::ostream& m_Out;
    EFormat m_Format;
    std::vector<std::string> m_Extra;
    std::vector<std::string> m_Texts;
};
