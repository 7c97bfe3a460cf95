// Internal consistency checks. A failed check prints the expression, the
// source file and line and the enclosing function's signature, then aborts
// the process. Unlike <cassert> the checks stay active in every build type:
// they guard states that would otherwise corrupt results silently.
#pragma once

namespace nuvex {

/// Writes "<file>:<line>: <function>: Assertion `<expr>' failed." to
/// standard error and aborts. Never returns.
[[noreturn]] void AssertFail(const char* expr, const char* file, unsigned line,
                             const char* function);

}  // namespace nuvex

/// Checks `expr`; on failure ends the process naming the source file, the
/// line and the function.
#define NUVEX_ASSERT(expr)         \
    ((expr) ? static_cast<void>(0) \
            : ::nuvex::AssertFail(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))
