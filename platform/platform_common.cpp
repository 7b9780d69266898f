/*
 * Checks the form of addresses and paths before they are opened, and shares a range of work
 * between the calling thread and one worker.
 */
#include "platform/platform.h"

#include <cstring>
#include <system_error>

namespace dw::platform {

bool is_https_address(const char* utf8_address) {
    return utf8_address != nullptr && std::strncmp(utf8_address, "https://", 8) == 0;
}

bool is_absolute_file_path(const char* utf8_path) {
    if (utf8_path == nullptr) return false;
    if (utf8_path[0] == '/') return true;
    const char drive = utf8_path[0];
    // Each && stops at the terminator, so a short string such as "C" is not read past its end.
    return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && utf8_path[1] == ':' &&
           (utf8_path[2] == '\\' || utf8_path[2] == '/');
}

void in_two_halves(std::size_t n, std::size_t split_from,
                   const std::function<void(std::size_t, std::size_t)>& work) {
    if (n >= split_from && n >= 2 && active_processor_count() >= 2) {
        // An odd n leaves the extra item to the worker: 5 becomes [0, 2) and [2, 5).
        const std::size_t half = n / 2;
        try {
            std::thread other = start_worker_thread([&work, half, n] { work(half, n); });
            work(0, half);
            other.join();
            return;
        } catch (const std::system_error&) {
            // no thread to be had: the calling thread does it all
        }
    }
    work(0, n);
}

}  // namespace dw::platform
