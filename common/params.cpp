// Printing of the parameters (result lines and grid lines).
#include "common/params.hpp"

#include <ostream>
#include <sstream>

void PrintParams(std::ostream& out, const SParams& params)
{
    for (size_t i = 0; i < kParamColumns.size(); ++i) {
        if (i > 0)
            out << '\t';
        out << params.*kParamColumns[i].m_Field;
    }
}

std::string FormatNumber(double x)
{
    std::ostringstream text;
    text << x;
    return text.str();
}
