#include "engine/row_scheduler.h"

#include "platform/platform.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace dw {
namespace {

// One thread's run of jobs [next, end) when jobs go in runs; its own cache line, as threads take from it
// all the time.
struct alignas(64) Run {
    std::atomic<int32_t> next{0};
    int32_t end = 0;
};

// The next job for `thread`: the next of its own run, else the next of another run (jobs in runs), or the
// next job of all.
int32_t claim(RowJob& job, Run* runs, int nruns, int thread) {
    if (runs == nullptr) return job.next.fetch_add(1, std::memory_order_relaxed);
    for (int i = 0; i < nruns; ++i) {
        Run& r = runs[(thread + i) % nruns];
        if (r.next.load(std::memory_order_relaxed) >= r.end) continue;
        const int32_t j = r.next.fetch_add(1, std::memory_order_relaxed);
        if (j < r.end) return j;
    }
    return job.count;
}

// The polling (calling) thread asks after each job it ran. When the started threads took every job
// before it got one (many cores, few rows), it still asks once at the end, so that every pass hears of
// an abort whatever the machine's core count.
void worker_loop(RowJob& job, Run* runs, int nruns, int thread, bool poll) {
    if (job.stop.load(std::memory_order_acquire)) return;
    bool asked = false;
    auto aborted = [&] {
        asked = true;
        if (!job.abort || !job.abort()) return false;
        job.stop.exchange(1, std::memory_order_acq_rel);
        return true;
    };
    for (;;) {
        const int32_t j = claim(job, runs, nruns, thread);
        if (j >= job.count) {
            if (poll && !asked && job.count > 0) aborted();
            return;
        }
        if (runs != nullptr)
            job.work_on(j, thread);
        else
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
    const bool in_runs = static_cast<bool>(job.work_on);
    const int nruns = in_runs ? std::max(static_cast<int>(job.run_starts.size()), 1) : 0;
    std::vector<Run> run_list(static_cast<std::size_t>(nruns));
    // Run r is [bound r, bound r + 1): the starts kept within the jobs and never going back, so that every
    // job falls in exactly one run whatever the caller gave.
    int32_t bound = 0;
    for (int r = 0; r < nruns; ++r) {
        const int32_t next = r + 1 < static_cast<int>(job.run_starts.size())
                                 ? std::clamp(job.run_starts[static_cast<std::size_t>(r) + 1], bound, job.count)
                                 : job.count;
        run_list[r].next.store(bound);
        run_list[r].end = next;
        bound = next;
    }
    Run* runs = in_runs ? run_list.data() : nullptr;
    std::vector<std::thread> threads;
    if (workers >= 2) {
        threads.reserve(static_cast<std::size_t>(workers - 1));
        for (int i = 0; i < workers - 1; ++i) {
            try {
                threads.push_back(
                    start_thread([&job, runs, nruns, i] { worker_loop(job, runs, nruns, i + 1, false); }));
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
        worker_loop(job, runs, nruns, 0, true);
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
