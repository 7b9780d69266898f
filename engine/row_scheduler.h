// Runs the jobs of one pass over freshly started threads plus the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace dw {

// The host's abort check; may be empty. Called only on the thread that called into the plug-in.
using AbortCheck = std::function<bool()>;

// State shared by the threads of one pass; one per pass, on the calling thread's stack.
struct RowJob {
    // Jobs handed out in order, the next one to whichever thread asks.
    RowJob(int32_t count_, std::function<void(int)> work_, const AbortCheck& abort_)
        : count(count_), work(std::move(work_)), abort(abort_) {}
    // Jobs in runs, for work whose neighbouring jobs share what a thread keeps: run r is the jobs from
    // run_starts[r] (ascending, the first 0) to the next run's start. Thread t starts on run t and goes on
    // in order through it; a thread whose run is done (and one run per thread that did not start) is
    // helped by the others, taking its next jobs. work_on(job, thread) learns which thread runs the job:
    // 0 is the calling thread, the started ones are 1, 2, ...
    RowJob(int32_t count_, std::vector<int32_t> run_starts_, std::function<void(int, int)> work_on_,
           const AbortCheck& abort_)
        : count(count_), run_starts(std::move(run_starts_)), work_on(std::move(work_on_)), abort(abort_) {}

    std::atomic<uint8_t> stop{0};  // set once the abort check reported an abort
    std::atomic<int32_t> next{0};  // next unclaimed job (jobs handed out in order)
    int32_t count;
    std::vector<int32_t> run_starts;
    std::function<void(int)> work;          // one grid row or one band of output rows
    std::function<void(int, int)> work_on;  // or this, for jobs in runs
    const AbortCheck& abort;
};

// Starts a thread; throws (as std::thread does) when the thread cannot be started.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs every job once over min(count, budget) threads; true when the pass was aborted.
bool run_rows(RowJob& job, int budget);

// The same with a custom thread starter (tests make it fail).
bool run_rows(RowJob& job, int budget, const ThreadStarter& start_thread);

}  // namespace dw
