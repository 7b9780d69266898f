#include "engine/row_scheduler.h"

#include "platform/platform.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace dw {
namespace {

// The polling (calling) thread asks after each job it ran. When the started threads took every job
// before it got one (many cores, few rows), it still asks once at the end, so that every pass hears of
// an abort whatever the machine's core count.
void worker_loop(RowJob& job, bool poll) {
    if (job.stop.load(std::memory_order_acquire)) return;
    bool asked = false;
    auto aborted = [&] {
        asked = true;
        if (!job.abort || !job.abort()) return false;
        job.stop.exchange(1, std::memory_order_acq_rel);
        return true;
    };
    for (;;) {
        const int32_t j = job.next.fetch_add(1, std::memory_order_relaxed);
        if (j >= job.count) {
            if (poll && !asked && job.count > 0) aborted();
            return;
        }
        job.work(j);
        if (poll && aborted()) return;
        if (job.stop.load(std::memory_order_acquire)) return;
    }
}

}  // namespace

bool run_rows(RowJob& job, int budget) {
    static const ThreadStarter start = [](std::function<void()> fn) {
        return platform::start_worker_thread(std::move(fn));
    };
    return run_rows(job, budget, start);
}

bool run_rows(RowJob& job, int budget, const ThreadStarter& start_thread) {
    const int workers = std::min(job.count, std::max(budget, 1));
    std::vector<std::thread> threads;
    if (workers >= 2) {
        threads.reserve(static_cast<std::size_t>(workers - 1));
        for (int i = 0; i < workers - 1; ++i) {
            try {
                threads.push_back(start_thread([&job] { worker_loop(job, false); }));
            } catch (const std::exception&) {
                break;  // go on with the threads already running
            }
        }
    }
    auto join_all = [&threads] {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    };
    try {
        worker_loop(job, true);
    } catch (...) {
        // Let the started threads finish their job in hand before the exception leaves.
        job.stop.store(1);
        join_all();
        throw;
    }
    join_all();
    return job.stop.load() != 0;
}

}  // namespace dw
