// Runs the jobs of one pass over freshly started threads plus the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace dw {

// The host's abort check; may be empty. Called only on the thread that called into the plug-in.
using AbortCheck = std::function<bool()>;

// State shared by the threads of one pass; one per pass, on the calling thread's stack.
struct RowJob {
    RowJob(int32_t count_, std::function<void(int)> work_, const AbortCheck& abort_)
        : count(count_), work(std::move(work_)), abort(abort_) {}

    std::atomic<uint8_t> stop{0};  // set once the abort check reported an abort
    std::atomic<int32_t> next{0};  // next unclaimed job
    int32_t count;
    std::function<void(int)> work;  // one grid row or one band of output rows
    const AbortCheck& abort;
};

// Starts a thread; throws (as std::thread does) when the thread cannot be started.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs every job once over min(count, budget) threads; true when the pass was aborted.
bool run_rows(RowJob& job, int budget);

// The same with a custom thread starter (tests make it fail).
bool run_rows(RowJob& job, int budget, const ThreadStarter& start_thread);

}  // namespace dw
