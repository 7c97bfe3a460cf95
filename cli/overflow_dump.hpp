// The reads left behind when the table cannot serve a pair's depth: the run
// writes them to "dump.xml" in the working folder for a look at that pair,
// then fails with the table's error.
#pragma once

#include <utility>

#include "common/errors.hpp"
#include "data/assembly.hpp"

/// Writes `assm` to "dump.xml" in the working folder; failures are reported
/// on standard error (the run is failing already).
void WriteOverflowDump(const CAssm& assm);

/// Runs fn and returns its result; when it throws CDepthBeyondTableError,
/// writes the dump of `assm` and lets the error pass.
template <class TFn>
auto DumpOnTableOverflow(const CAssm& assm, TFn&& fn) -> decltype(fn())
{
    try {
        return std::forward<TFn>(fn)();
    } catch (const CDepthBeyondTableError&) {
        WriteOverflowDump(assm);
        throw;
    }
}
