// Graphics failure back-off: a device that keeps failing frames is withheld from the host for a minute,
// and a device whose set-up failed is not offered at all. Process-wide, lock-free.
#pragma once

#include <cstdint>

namespace dw::plugin {

inline constexpr int kGpuSlotCount = 16;  // device indices 15 and above share the last slot
inline constexpr std::int64_t kGpuBackoffWindowMs = 60001;

void MarkGpuSetup(std::uint32_t device_index, bool ok);
bool GpuPathAllowed(std::uint32_t device_index);
// `code` is the graphics frame result: 0 done, 1 aborted, 2 out of device memory, 3 failed.
void RecordGpuResult(std::uint32_t device_index, int code);

// The same rules at an explicit steady-clock time in milliseconds.
bool GpuPathAllowedAt(std::uint32_t device_index, std::int64_t now_ms);
void RecordGpuResultAt(std::uint32_t device_index, int code, std::int64_t now_ms);
std::int64_t SteadyMilliseconds();

// Test only: the back-off reads its milliseconds from `now_ms` instead of the steady clock (null goes
// back to the steady clock), so a test can step through the window without waiting a minute.
void OverrideGpuClockForTesting(std::int64_t (*now_ms)());

}  // namespace dw::plugin
