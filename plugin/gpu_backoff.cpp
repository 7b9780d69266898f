/*
 * Decides per device whether the GPU path may be used, from counters that frame results and device
 * set-up feed. Two failures in a row with no success between them close the path until the window
 * has passed since the latest one. A failed set-up closes it until a later set-up succeeds. The
 * state is kept in atomics shared by the whole process.
 */
#include "plugin/gpu_backoff.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace dw::plugin {

namespace {

struct GpuFailureSlot {
    std::atomic<std::int32_t> failures{0};
    std::atomic<std::int64_t> last_failure_ms{0};
    std::atomic<bool> setup_failed{false};
};

GpuFailureSlot g_slots[kGpuSlotCount];
std::atomic<std::int64_t (*)()> g_clock_override{nullptr};

// Clamps the index to the table: device 20 uses slot 15, so its failures also count against device
// 15.
GpuFailureSlot& slot_of(std::uint32_t device_index) {
    return g_slots[std::min<std::uint32_t>(device_index, kGpuSlotCount - 1)];
}

}  // namespace

void OverrideGpuClockForTesting(std::int64_t (*now_ms)()) {
    g_clock_override.store(now_ms);
}

std::int64_t SteadyMilliseconds() {
    if (const auto clock = g_clock_override.load()) return clock();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::int64_t>(ns.count() / 1000000);
}

void MarkGpuSetup(std::uint32_t device_index, bool ok) {
    slot_of(device_index).setup_failed.store(!ok);
}

bool GpuPathAllowedAt(std::uint32_t device_index, std::int64_t now_ms) {
    GpuFailureSlot& s = slot_of(device_index);
    if (s.setup_failed.load()) return false;
    if (s.failures.load() < 2) return true;
    // With two failures, the latest at 5000 ms, the path opens again at 65001 ms. The count is not
    // reset by the wait, so one more failure closes the path for a full window, while a success
    // clears it.
    return now_ms - s.last_failure_ms.load() >= kGpuBackoffWindowMs;
}

// Repeats the two cheap checks so that the clock is read only when the window matters.
bool GpuPathAllowed(std::uint32_t device_index) {
    GpuFailureSlot& s = slot_of(device_index);
    if (s.setup_failed.load()) return false;
    if (s.failures.load() < 2) return true;
    return GpuPathAllowedAt(device_index, SteadyMilliseconds());
}

// Codes 1 and 2 change nothing: an aborted frame or a lack of device memory neither counts as a
// failure nor ends a run of them.
void RecordGpuResultAt(std::uint32_t device_index, int code, std::int64_t now_ms) {
    GpuFailureSlot& s = slot_of(device_index);
    if (code == 0) {
        s.failures.exchange(0);
    } else if (code == 3) {
        // Time first, then the count: a reader that sees the new count also sees a fresh window.
        s.last_failure_ms.exchange(now_ms);
        s.failures.fetch_add(1);
    }
}

void RecordGpuResult(std::uint32_t device_index, int code) {
    if (code != 3) {
        // The 0 is never stored, since a time is kept only for code 3.
        RecordGpuResultAt(device_index, code, 0);
        return;
    }
    RecordGpuResultAt(device_index, code, SteadyMilliseconds());
}

}  // namespace dw::plugin
