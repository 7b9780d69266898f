/*
 * Checks when a graphics device is withheld after failures, mostly by passing explicit millisecond
 * times so that no test has to wait. Results are recorded for a device index and the decision is
 * then queried at chosen moments. Result 3 counts as a failure, 0 clears the count, and 1 and 2
 * change nothing. Because state carries over within the process, the order of calls in each test
 * matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugin/gpu_backoff.h"

using dw::plugin::GpuPathAllowedAt;
using dw::plugin::MarkGpuSetup;
using dw::plugin::RecordGpuResultAt;

// The failure table is process-wide and never reset, so every test uses slots of its own.

TEST(GpuBackoff, TwoFailuresWithholdTheDeviceForTheWindow) {
    const unsigned dev = 0;
    const std::int64_t t0 = 1'000'000;
    EXPECT_TRUE(GpuPathAllowedAt(dev, t0));
    RecordGpuResultAt(dev, 3, t0);
    EXPECT_TRUE(GpuPathAllowedAt(dev, t0 + 1)) << "one failure is tolerated";
    RecordGpuResultAt(dev, 3, t0 + 10);
    // Offsets from the second failure. The window includes its last millisecond: 60000 is still
    // withheld and 60001 is allowed.
    struct Probe {
        std::int64_t after;
        bool allowed;
    } probes[] = {{0, false}, {1, false}, {60000, false}, {60001, true}, {600000, true}};
    for (const Probe& p : probes) EXPECT_EQ(GpuPathAllowedAt(dev, t0 + 10 + p.after), p.allowed) << p.after;
    // A failure while probing restarts the window.
    const std::int64_t t1 = t0 + 10 + 60001;
    // The count is still at its limit after the window ends, so one more failure is enough to
    // withhold the device again.
    RecordGpuResultAt(dev, 3, t1);
    EXPECT_FALSE(GpuPathAllowedAt(dev, t1 + 60000));
    EXPECT_TRUE(GpuPathAllowedAt(dev, t1 + 60001));
    // A successful frame clears the count at once.
    RecordGpuResultAt(dev, 0, t1 + 5);
    EXPECT_TRUE(GpuPathAllowedAt(dev, t1 + 6));
    RecordGpuResultAt(dev, 3, t1 + 7);
    EXPECT_TRUE(GpuPathAllowedAt(dev, t1 + 8)) << "count restarted from zero";
}

TEST(GpuBackoff, AbortAndOutOfDeviceMemoryNeitherCountNorReset) {
    const unsigned dev = 1;
    RecordGpuResultAt(dev, 3, 100);
    RecordGpuResultAt(dev, 1, 200);
    RecordGpuResultAt(dev, 2, 300);
    EXPECT_TRUE(GpuPathAllowedAt(dev, 400)) << "still one counted failure";
    RecordGpuResultAt(dev, 3, 500);
    RecordGpuResultAt(dev, 2, 600);
    RecordGpuResultAt(dev, 1, 700);
    EXPECT_FALSE(GpuPathAllowedAt(dev, 800)) << "result 1 and 2 did not reset";
    // The window runs from the failure at 500 and ends at 60500. Had the result at 700 moved it,
    // 60501 would still be refused.
    EXPECT_TRUE(GpuPathAllowedAt(dev, 500 + 60001)) << "and did not move the window";
}

TEST(GpuBackoff, FailedSetupWithholdsUntilALaterSetupSucceeds) {
    const unsigned dev = 2;
    MarkGpuSetup(dev, false);
    EXPECT_FALSE(GpuPathAllowedAt(dev, 0));
    // Far beyond the 60000 ms window, so a failed setup does not expire with time.
    EXPECT_FALSE(GpuPathAllowedAt(dev, 10'000'000));
    RecordGpuResultAt(dev, 3, 100);
    RecordGpuResultAt(dev, 3, 200);
    MarkGpuSetup(dev, true);
    EXPECT_FALSE(GpuPathAllowedAt(dev, 300)) << "earlier failures still in force";
    // The two failures were counted although setup had already failed, and the window runs from
    // the second one, at 200.
    EXPECT_TRUE(GpuPathAllowedAt(dev, 200 + 60001));
}

TEST(GpuBackoff, HighDeviceIndicesShareTheLastSlot) {
    RecordGpuResultAt(15, 3, 1000);
    // Devices 15 and 31 add up to two failures in one slot, and the success of device 20 clears it
    // for all of them. Slot 14 stays untouched.
    RecordGpuResultAt(31, 3, 1001);
    EXPECT_FALSE(GpuPathAllowedAt(15, 1002));
    EXPECT_FALSE(GpuPathAllowedAt(4000000000u, 1002));
    EXPECT_TRUE(GpuPathAllowedAt(14, 1002));
    RecordGpuResultAt(20, 0, 1003);
    EXPECT_TRUE(GpuPathAllowedAt(15, 1004));
}

TEST(GpuBackoff, SteadyClockEntryPointsAgreeWithTheTimedRules) {
    const unsigned dev = 3;
    dw::plugin::RecordGpuResult(dev, 3);
    dw::plugin::RecordGpuResult(dev, 3);
    EXPECT_FALSE(dw::plugin::GpuPathAllowed(dev));
    // The clock is read after the failures were recorded, so this moment is at least 60001 ms past
    // the last one.
    EXPECT_TRUE(GpuPathAllowedAt(dev, dw::plugin::SteadyMilliseconds() + 60001));
    dw::plugin::RecordGpuResult(dev, 0);
    EXPECT_TRUE(dw::plugin::GpuPathAllowed(dev));
}

TEST(GpuBackoff, ConcurrentRecordsAndDecisionsStayConsistent) {
    const unsigned dev = 4;
    // Holds the threads until all four exist, so that their loops overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                // One thread queries while three record 6000 failures, all stamped 50. Whatever
                // the interleaving, the window must end at 60050.
                if (t == 3)
                    (void)GpuPathAllowedAt(dev, i);
                else
                    RecordGpuResultAt(dev, 3, 50);
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_FALSE(GpuPathAllowedAt(dev, 50 + 60000));
    EXPECT_TRUE(GpuPathAllowedAt(dev, 50 + 60001));
    RecordGpuResultAt(dev, 0, 60);
    EXPECT_TRUE(GpuPathAllowedAt(dev, 61));
}
