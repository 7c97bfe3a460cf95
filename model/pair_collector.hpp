// CPairCollector: walks the window's site pairs on the configured threads
// and keeps them in a CPairStore, each configuration resolved to its
// CCfgRows id. The window's first sites are cut into a fixed sequence of
// chunks, so that the store (and every sum over it) does not depend on the
// number of threads.
#pragma once

#include <cstdint>
#include <memory>

#include "model/site_pair.hpp"

class CAssm_CI;
class CCfgRows;
class CPairStore;
class CWalkLog;
struct SModelSettings;
struct SPairWalkParams;

class CPairCollector {
public:
    /// Collects into ids of `rows`, which must outlive the collector.
    explicit CPairCollector(CCfgRows& rows) : m_Rows(rows) {}

    /// The pairs of the window of `iter` by the walk `walk`, in a store of
    /// `settings`' memory budget and temporary folder, on its threads; what
    /// the walk had to say on standard error goes to `log`, in walk order.
    /// Throws the walk's and the store's errors (nothing is kept then).
    std::unique_ptr<CPairStore> Collect(const CAssm_CI& iter, const SPairWalkParams& walk,
                                        const SModelSettings& settings, CWalkLog& log);
    /// Adds `pair` as a chunk of its own after the others. Throws
    /// std::runtime_error for a distance of kMaxPairDistance or more or more
    /// than 65535 configurations, adding nothing.
    void Append(const SSitePair& pair, CPairStore& store);

private:
    CCfgRows& m_Rows;
};
