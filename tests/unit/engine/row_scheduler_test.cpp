#include <gtest/gtest.h>

#include <algorithm>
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
    // Sized once for good: atomics can be neither copied nor moved, so the vector could not grow
    // later. Every count starts at zero.
    explicit Tally(int n) : runs(n) {}
    std::vector<std::atomic<int>> runs;
    std::mutex mu;
    std::set<std::thread::id> threads;
    void run(int j) {
        runs[j].fetch_add(1);
        // The counter above is atomic, but the set is not, so inserts from several threads need
        // the lock.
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
        // Captures `this`, so the CountingStarter must outlive the run_rows call that uses the
        // starter.
        return [this](std::function<void()> fn) {
            // Counting comes before the comparison, so a failed attempt is counted too, and 0 can
            // never match because the first call already sees 1.
            if (++calls == fail_at)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(fn));
        };
    }
};

TEST(RowScheduler, StartsMinOfCountAndBudgetMinusOneThreads) {
    const struct {
        // Expected starts are min(count, budget) - 1, but not below zero: {50, 4} gives 3, {5, 8}
        // gives 4, and {100, 0} gives 0.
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
        // Only an upper bound, because a started thread may find all jobs taken before it gets
        // one.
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
    // Bumps the counter directly, since the mutex in Tally::run would make the threads queue up
    // and hide races over the same job.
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
        // The lambda needs the job's address before the job exists, so the pointer is filled in
        // after construction and before run_rows starts threads.
        RowJob* self = nullptr;
        const AbortCheck abort = [] { return true; };
        RowJob job(
            1000,
            [&](int j) {
                // The calling thread must not wait here: it has to finish a job to reach the abort
                // check, and that is what releases the others.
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
    // Budget 8 asks for seven threads. Two start before the failure, so with the caller at most
    // three threads run jobs.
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

// Jobs in runs: every job once whatever the run starts given (out of order, past the end, fewer or more
// runs than threads), on threads numbered from 0 (the caller) below the thread count, each thread taking
// the jobs of a run in ascending order.
TEST(RowScheduler, JobsInRunsRunOnceEachInOrderWithinARun) {
    const struct {
        int count, budget;
        std::vector<int32_t> starts;
    } cases[] = {{1000, 4, {0, 250, 500, 750}}, {1000, 2, {0, 900}},    {50, 4, {0, 40, 10, 70}},
                 {30, 3, {}},                   {12, 8, {0, 1, 2, 3, 4, 5, 6, 7}}, {9, 2, {0, 3, 6}},
                 {0, 4, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        Tally tally(c.count);
        std::mutex mu;
        std::vector<std::vector<int>> order(static_cast<std::size_t>(c.budget));
        std::atomic<int> bad_thread{0};
        const AbortCheck none;
        RowJob job(
            c.count, c.starts,
            [&](int j, int thread) {
                if (thread < 0 || thread >= std::min(c.count, c.budget)) ++bad_thread;
                tally.run(j);
                const std::lock_guard<std::mutex> lock(mu);
                order[static_cast<std::size_t>(std::clamp(thread, 0, c.budget - 1))].push_back(j);
            },
            none);
        EXPECT_FALSE(run_rows(job, c.budget));
        for (int j = 0; j < c.count; ++j) EXPECT_EQ(tally.runs[j].load(), 1) << c.count << ": job " << j;
        EXPECT_EQ(bad_thread.load(), 0);
        // Jobs of one run taken by one thread come in ascending order.
        for (const std::vector<int>& mine : order)
            for (std::size_t i = 1; i < mine.size(); ++i) {
                const auto run_of = [&](int j) {
                    int r = 0;
                    for (std::size_t k = 1; k < c.starts.size(); ++k)
                        if (j >= c.starts[k] && c.starts[k] >= c.starts[k - 1]) r = static_cast<int>(k);
                    return r;
                };
                if (run_of(mine[i]) == run_of(mine[i - 1])) {
                    EXPECT_GT(mine[i], mine[i - 1]) << c.count;
                }
            }
    }
    // One thread takes every run in turn: all jobs in ascending order.
    std::vector<int> seen;
    const AbortCheck none;
    RowJob one(
        10, {0, 4, 7}, [&](int j, int) { seen.push_back(j); }, none);
    EXPECT_FALSE(run_rows(one, 1));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Thread t begins with the first job of run t: each started thread takes its first job (and waits) before
// the next one starts, and the caller takes its own last, then lets them all go on.
TEST(RowScheduler, EachThreadBeginsOnItsOwnRun) {
    const std::vector<int32_t> starts = {0, 30, 60, 90};
    std::vector<std::atomic<int>> first(starts.size());
    for (auto& f : first) f.store(-1);
    std::atomic<bool> go{false};
    Tally tally(120);
    const AbortCheck none;
    RowJob job(
        120, starts,
        [&](int j, int thread) {
            int unset = -1;
            first[static_cast<std::size_t>(thread)].compare_exchange_strong(unset, j);
            if (thread == 0) go.store(true);
            while (!go.load()) std::this_thread::yield();
            tally.run(j);
        },
        none);
    std::atomic<int> started{0};
    const ThreadStarter start = [&](std::function<void()> fn) {
        std::thread t(std::move(fn));
        const int mine = ++started;
        while (first[static_cast<std::size_t>(mine)].load() < 0) std::this_thread::yield();
        return t;
    };
    EXPECT_FALSE(run_rows(job, 4, start));
    for (std::size_t t = 0; t < starts.size(); ++t) EXPECT_EQ(first[t].load(), starts[t]) << "thread " << t;
    for (int j = 0; j < 120; ++j) EXPECT_EQ(tally.runs[j].load(), 1) << "job " << j;
}

// A thread that cannot start leaves its run to the others; an abort stops jobs in runs as it stops the
// others.
TEST(RowScheduler, JobsInRunsSurviveAFailedStartAndHearAnAbort) {
    Tally tally(400);
    const AbortCheck none;
    RowJob job(
        400, {0, 100, 200, 300}, [&](int j, int) { tally.run(j); }, none);
    CountingStarter start;
    start.fail_at = 2;
    EXPECT_FALSE(run_rows(job, 4, start.starter()));
    for (int j = 0; j < 400; ++j) EXPECT_EQ(tally.runs[j].load(), 1) << "job " << j;

    Tally once(10);
    const AbortCheck abort = [] { return true; };
    RowJob aborted(
        10, {0, 5}, [&](int j, int) { once.run(j); }, abort);
    EXPECT_TRUE(run_rows(aborted, 1));
    EXPECT_EQ(once.total(), 1);
}

}  // namespace
}  // namespace dw
