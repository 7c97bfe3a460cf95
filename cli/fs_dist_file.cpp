// Saving and loading the per-column minor-count likelihood vectors.
#include "cli/fs_dist_file.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "data/assm_ci.hpp"
#include "model/nuvex_model.hpp"

void SaveFSDist(const CAssm_CI& iter, std::ostream& out)
{
    // A copy sharing the column table, so the computed vectors stay with the
    // model's columns for the rest of the run.
    CAssm_CI it(iter);
    while (it.good()) {
        CColumn& col = it.GetColumn();
        out << it.GetPos() << '\t';
        if (col.m_MinorLik.empty())
            col.BuildMinorLik();
        for (double v : col.m_MinorLik)
            out << v << ' ';
        out << '\n';
        if (it.GetPos() == it.GetStop())
            break;  // the stop may be the largest position there is
        ++it;
    }
}

void LoadFSDist(const CAssm_CI& iter, std::istream& in)
{
    const uint32_t start = iter.GetStart();
    const uint32_t stop = iter.GetStop();
    std::vector<bool> loaded(size_t(stop - start) + 1, false);
    std::string line;
    std::vector<double> values;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned long pos;
        if (!(fields >> pos) || pos < start || pos > stop)
            continue;
        values.clear();
        double v;
        while (fields >> v)
            values.push_back(v);
        if (values.empty())
            continue;  // leaves the column as it was
        std::vector<double>& lik = iter.ColumnAt(static_cast<uint32_t>(pos)).m_MinorLik;
        if (!loaded[pos - start]) {
            lik.clear();  // replaces computed values instead of doubling the sample
            loaded[pos - start] = true;
        }
        lik.insert(lik.end(), values.begin(), values.end());
    }
}

void SaveFSDist(CNUVEXmodel& model, const std::string& fileName)
{
    std::ofstream out(fileName);
    if (!out.good())
        throw std::runtime_error("Cannot open output file '" + fileName + "'");
    SaveFSDist(model.GetCI(), out);
    out.close();
    if (out.fail())
        throw std::runtime_error("Error writing output file '" + fileName + "'");
}

void LoadFSDist(CNUVEXmodel& model, const std::string& fileName)
{
    std::ifstream in(fileName);
    if (!in.good())
        throw std::runtime_error("Cannot open input file '" + fileName + "'");
    LoadFSDist(model.GetCI(), in);
}
