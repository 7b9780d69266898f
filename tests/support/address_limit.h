// Tests that run a process under an address-space limit (RLIMIT_AS) to make its allocations fail.
#pragma once

// AddressSanitizer reserves terabytes of address space for its shadow memory, so an instrumented process
// cannot start under such a limit: those tests skip in that build.
inline bool address_sanitizer_build() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

constexpr const char* kNoAddressLimitUnderAsan =
    "AddressSanitizer reserves terabytes of address space for its shadow memory, so a process cannot run "
    "under an address-space limit";
