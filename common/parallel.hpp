// Running independent work items on a fixed number of threads. Items are
// handed out in increasing order to whichever thread is free (so a thread
// slowed by the machine takes fewer), each thread therefore takes its items
// in increasing order, and callers keep one result slot per item and combine
// the slots in item order afterwards, so that results never depend on the
// number of threads or on which thread ran an item.
#pragma once

#include <cstddef>
#include <functional>

/// Number of cores this process may run on (its CPU affinity mask), at least 1.
unsigned int UsableCores();

/// Calls fn(item, thread) for every item in [0, items) on min(threads, items)
/// threads (threads 0 or 1: all on the calling thread, in order); `thread`
/// (0 .. N-1) names the thread, for per-thread scratch. Each thread's items
/// come in increasing order. Once an item throws, no further items are
/// handed out; when all threads are done, the exception of the lowest
/// failing item is rethrown (every item below it has run, so it is the same
/// one for every N).
void ParallelFor(unsigned int threads, size_t items,
                 const std::function<void(size_t item, unsigned int thread)>& fn);

/// ParallelFor over the indices [0, count) taken `batch` at a time (one item
/// per batch, for indices too cheap to be items of their own): fn(index) for
/// every index, in increasing order within a batch.
void ParallelForBatches(unsigned int threads, size_t count, size_t batch,
                        const std::function<void(size_t index)>& fn);
