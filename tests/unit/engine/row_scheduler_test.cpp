#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/row_scheduler.h"

namespace dw {
namespace {

// Counts how often each job ran and on which threads.
struct Tally {
    explicit Tally(int n) : runs(n) {}
    std::vector<std::atomic<int>> runs;
    std::mutex mu;
    std::set<std::thread::id> threads;
    void run(int j) {
        runs[j].fetch_add(1);
        const std::lock_guard<std::mutex> lock(mu);
        threads.insert(std::this_thread::get_id());
    }
    int total() const {
        int t = 0;
        for (const auto& r : runs) t += r.load();
        return t;
    }
};

// A starter that counts its calls and fails on the `fail_at`-th (1-based; 0 = never).
struct CountingStarter {
    std::atomic<int> calls{0};
    int fail_at = 0;
    ThreadStarter starter() {
        return [this](std::function<void()> fn) {
            if (++calls == fail_at)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(fn));
        };
    }
};

TEST(RowScheduler, StartsMinOfCountAndBudgetMinusOneThreads) {
    const struct {
        int count, budget, started;
    } cases[] = {{0, 8, 0}, {1, 8, 0}, {5, 8, 4}, {100, 1, 0}, {100, 0, 0}, {3, 3, 2}, {50, 4, 3}};
    for (const auto& c : cases) {
        Tally tally(c.count);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> abort_calls{0}, foreign_calls{0};
        const AbortCheck abort = [&] {
            ++abort_calls;
            if (std::this_thread::get_id() != caller) ++foreign_calls;
            return false;
        };
        RowJob job(
            c.count, [&](int j) { tally.run(j); }, abort);
        CountingStarter start;
        EXPECT_FALSE(run_rows(job, c.budget, start.starter()));
        EXPECT_EQ(start.calls.load(), c.started) << c.count << "/" << c.budget;
        for (int j = 0; j < c.count; ++j) EXPECT_EQ(tally.runs[j].load(), 1) << "job " << j;
        EXPECT_LE(static_cast<int>(tally.threads.size()), c.started + 1);
        EXPECT_EQ(foreign_calls.load(), 0) << "the abort check runs only on the calling thread";
        EXPECT_LE(abort_calls.load(), c.count);
        if (c.started == 0) {
            EXPECT_EQ(abort_calls.load(), c.count)
                << "the calling thread asks after every job, never with no job";
        }
    }
}

TEST(RowScheduler, EveryJobExactlyOnceUnderContention) {
    const int n = 20000;
    Tally tally(n);
    const AbortCheck none;
    RowJob job(
        n, [&](int j) { tally.runs[j].fetch_add(1); }, none);
    EXPECT_FALSE(run_rows(job, 4));
    for (int j = 0; j < n; ++j) ASSERT_EQ(tally.runs[j].load(), 1) << "job " << j;
}

TEST(RowScheduler, AbortAfterTheFirstJobSkipsTheRest) {
    // One thread: exactly the first job runs.
    {
        Tally tally(10);
        int calls = 0;
        const AbortCheck abort = [&] { return ++calls >= 1; };
        RowJob job(
            10, [&](int j) { tally.run(j); }, abort);
        EXPECT_TRUE(run_rows(job, 1));
        EXPECT_EQ(tally.total(), 1);
        EXPECT_EQ(calls, 1);
    }
    // Four threads: started threads hold their first job until the abort is seen, then stop.
    {
        Tally tally(1000);
        const std::thread::id caller = std::this_thread::get_id();
        RowJob* self = nullptr;
        const AbortCheck abort = [] { return true; };
        RowJob job(
            1000,
            [&](int j) {
                if (std::this_thread::get_id() != caller)
                    while (self->stop.load() == 0) std::this_thread::yield();
                tally.run(j);
            },
            abort);
        self = &job;
        EXPECT_TRUE(run_rows(job, 4));
        EXPECT_GE(tally.total(), 1);
        EXPECT_LE(tally.total(), 4) << "one job per thread at most";
        for (int j = 0; j < 1000; ++j) EXPECT_LE(tally.runs[j].load(), 1);
    }
}

TEST(RowScheduler, AnAbortIsHeardWhenTheStartedThreadsTookEveryJob) {
    // On a machine with many cores the started threads may run every row before the calling thread
    // takes one; the pass must still ask the host once and report its abort.
    for (const bool abort_now : {true, false}) {
        Tally tally(8);
        int calls = 0;
        const AbortCheck abort = [&] {
            ++calls;
            return abort_now;
        };
        RowJob job(
            8, [&](int j) { tally.run(j); }, abort);
        const ThreadStarter start = [&job](std::function<void()> fn) {
            std::thread t(std::move(fn));
            while (job.next.load() < job.count) std::this_thread::yield();
            return t;
        };
        EXPECT_EQ(run_rows(job, 2, start), abort_now);
        EXPECT_EQ(tally.total(), 8);
        EXPECT_EQ(calls, 1) << "asked once, with no job of its own";
    }
}

TEST(RowScheduler, AbortAfterTheLastJobStillReportsAbort) {
    Tally tally(6);
    const AbortCheck abort = [&] { return tally.total() == 6; };
    RowJob job(
        6, [&](int j) { tally.run(j); }, abort);
    EXPECT_TRUE(run_rows(job, 1));
    EXPECT_EQ(tally.total(), 6);
}

TEST(RowScheduler, ThreadStartFailureLeavesTheJobsToTheOthers) {
    Tally tally(300);
    const AbortCheck none;
    RowJob job(
        300, [&](int j) { tally.run(j); }, none);
    CountingStarter start;
    start.fail_at = 3;  // the third of seven
    EXPECT_FALSE(run_rows(job, 8, start.starter()));
    EXPECT_EQ(start.calls.load(), 3) << "no further start is attempted";
    for (int j = 0; j < 300; ++j) EXPECT_EQ(tally.runs[j].load(), 1);
    EXPECT_LE(tally.threads.size(), 3u);

    // With the abort check the result follows it alone.
    Tally again(300);
    const AbortCheck abort = [] { return true; };
    RowJob aborted(
        300, [&](int j) { again.run(j); }, abort);
    CountingStarter first_fails;
    first_fails.fail_at = 1;
    EXPECT_TRUE(run_rows(aborted, 8, first_fails.starter()));
    EXPECT_EQ(again.total(), 1) << "no thread was started, so only the caller's first job ran";
}

}  // namespace
}  // namespace dw
