// Printing of parameter vectors (result lines and grid lines).
#include "common/params.hpp"

#include <ostream>
#include <sstream>

void PrintParams(std::ostream& out, const CParams& params)
{
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0)
            out << '\t';
        out << params[i];
    }
}

std::string FormatNumber(double x)
{
    std::ostringstream text;
    text << x;
    return text.str();
}
