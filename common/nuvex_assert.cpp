// Failure path of NUVEX_ASSERT.
#include "common/nuvex_assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace nuvex {

void AssertFail(const char* expr, const char* file, unsigned line, const char* function)
{
    // Pushes out results still buffered for standard output before the message, since abort need
    // not flush open streams.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace nuvex
