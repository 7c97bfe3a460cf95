// Internal consistency checks. A failed check prints the expression, the
// program module it belongs to (nuvex_r, nuvex_data or freqspec), the source
// line and the enclosing function's signature, then aborts the process.
// Unlike <cassert> the checks stay active in every build type: they guard
// states that would otherwise corrupt results silently.
#pragma once

namespace nuvex {

/// Writes "<module>:<line>: <function>: Assertion `<expr>' failed." to
/// standard error and aborts. Never returns.
[[noreturn]] void AssertFail(const char* expr, const char* module, unsigned line,
                             const char* function);

}  // namespace nuvex

/// Checks `expr`; on failure ends the process naming `module` (a string
/// literal such as "nuvex_r"), the line and the function.
#define NUVEX_ASSERT(expr, module)                                                   \
    ((expr) ? static_cast<void>(0)                                                   \
            : ::nuvex::AssertFail(#expr, module, __LINE__, __PRETTY_FUNCTION__))
