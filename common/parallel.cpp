// Items handed out in order over std::thread, with deterministic errors.
#include "common/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

unsigned int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned int>(count);
    }
    // Reached when the affinity call fails, as it does where the kernel's mask is larger than the
    // fixed-size set; hardware_concurrency may itself return 0.
    const unsigned int hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

void ParallelFor(unsigned int threads, size_t items,
                 const std::function<void(size_t item, unsigned int thread)>& fn)
{
    const size_t n = std::min<size_t>(threads == 0 ? 1 : threads, items);
    // Also covers zero items; an exception from fn here leaves at once, with no later item run.
    if (n <= 1) {
        for (size_t i = 0; i < items; ++i)
            fn(i, 0);
        return;
    }
    // Per thread: the item that failed (items when none) and its error.
    std::vector<size_t> failedAt(n, items);
    std::vector<std::exception_ptr> errors(n);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&](unsigned int t) {
        while (!failed.load(std::memory_order_relaxed)) {
            // The failure flag is tested before an item is taken, not after, so a taken item is
            // always run and no item below a failing one is skipped.
            const size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= items)
                return;
            try {
                fn(i, t);
            } catch (...) {
                // Each thread writes only its own slot and the joins below publish it, so relaxed
                // atomics suffice.
                failedAt[t] = i;
                errors[t] = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(n - 1);
    for (unsigned int t = 1; t < n; ++t)
        pool.emplace_back(work, t);
    work(0);
    for (std::thread& thread : pool)
        thread.join();
    // Threads without an error hold items, which is above any real index: with 10 items and
    // failedAt {10, 7, 4}, thread 2's error is rethrown.
    size_t first = 0;
    for (size_t t = 1; t < n; ++t)
        if (failedAt[t] < failedAt[first])
            first = t;
    if (errors[first])
        std::rethrow_exception(errors[first]);
}

void ParallelForBatches(unsigned int threads, size_t count, size_t batch,
                        const std::function<void(size_t index)>& fn)
{
    // Rounds up so a short last batch is kept: count 10 and batch 4 give 3 items covering 0-3, 4-7
    // and 8-9. batch must be at least 1.
    ParallelFor(threads, (count + batch - 1) / batch, [&](size_t item, unsigned int) {
        const size_t end = std::min(count, (item + 1) * batch);
        for (size_t i = item * batch; i < end; ++i)
            fn(i);
    });
}
