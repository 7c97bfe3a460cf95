// Saving and loading the per-column minor-count likelihood vectors.
#include "data/fs_dist_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "common/input_file.hpp"
#include "data/assm_ci.hpp"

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

void LoadFSDist(CAssm_CI& iter, std::istream& in)
{
    const uint32_t start = iter.GetStart();
    const uint32_t stop = iter.GetStop();
    // Positions loaded so far (sparse: a window may be far larger than the file).
    std::unordered_set<uint32_t> loaded;
    std::string line;
    std::string token;
    std::vector<double> values;
    size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream fields(line);
        unsigned long pos;
        if (!(fields >> pos) || pos < start || pos > stop)
            continue;
        values.clear();
        // Values up to the first token that is not a number; "inf", "nan"
        // and out-of-range numbers read as numbers, so that they are refused.
        while (fields >> token) {
            char* end = nullptr;
            const double v = std::strtod(token.c_str(), &end);
            if (end == token.c_str() || *end != '\0')
                break;
            if (!(std::isfinite(v) && v >= 0))
                throw std::runtime_error("Invalid likelihood '" + token + "' on line " +
                                         std::to_string(lineNo) +
                                         " of the spectrum-distribution file: it must be a "
                                         "finite number not below 0");
            values.push_back(v);
        }
        if (values.empty())
            continue;  // leaves the column as it was
        CColumn& col = iter.ColumnAt(static_cast<uint32_t>(pos));
        std::vector<double>& lik = col.m_MinorLik;
        if (loaded.insert(static_cast<uint32_t>(pos)).second) {
            lik.clear();  // replaces computed values instead of doubling the sample
            col.m_MinorLogScale = 0;
        }
        lik.insert(lik.end(), values.begin(), values.end());
    }
}

void SaveFSDist(const CAssm_CI& iter, const std::string& fileName)
{
    // Written under a temporary name in the same folder and renamed once
    // complete, so that a failed write (a full disk) leaves no truncated file
    // under the name, and an earlier file of that name stays as it was.
    std::string tmpName = fileName + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmpName.data());
    if (fd < 0)
        throw std::runtime_error("Cannot open output file '" + fileName + "'");
    // The permissions an ordinary new file gets, not mkstemp's 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    try {
        std::ofstream out(tmpName, std::ios::out | std::ios::trunc);
        if (!out.good())
            throw std::runtime_error("Cannot open output file '" + fileName + "'");
        SaveFSDist(iter, out);
        out.close();
        if (out.fail())
            throw std::runtime_error("Error writing output file '" + fileName + "'");
        if (std::rename(tmpName.c_str(), fileName.c_str()) != 0)
            throw std::runtime_error("Error writing output file '" + fileName +
                                     "': " + std::strerror(errno));
    } catch (...) {
        std::remove(tmpName.c_str());
        throw;
    }
}

void LoadFSDist(CAssm_CI& iter, const std::string& fileName)
{
    std::ifstream in;
    OpenInputFile(fileName, in);
    LoadFSDist(iter, in);
}
