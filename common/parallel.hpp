// Running independent work items on a fixed number of threads. The items are
// dealt round-robin (item i to thread i mod N), each thread takes its items in
// increasing order, and callers keep one result slot per item and combine the
// slots in item order afterwards, so that results never depend on the number
// of threads.
#pragma once

#include <cstddef>
#include <functional>

/// Number of cores this process may run on (its CPU affinity mask), at least 1.
unsigned int UsableCores();

/// Calls fn(item, thread) for every item in [0, items) on min(threads, items)
/// threads (threads 0 or 1: all on the calling thread, in order). Thread t
/// runs items t, t + N, t + 2N, ... in that order. When items throw, each
/// thread stops at its first failure and, once all threads are done, the
/// exception of the lowest failing item is rethrown (the same one for every N).
void ParallelFor(unsigned int threads, size_t items,
                 const std::function<void(size_t item, unsigned int thread)>& fn);
