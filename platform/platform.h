// Operating-system services behind one small interface, so the rest of the code stays portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace dw::platform {

// The user's temporary folder; always ends with a path separator.
std::string temp_folder();

// Opens an https:// address (exact, case-sensitive prefix) in the desktop's browser. Any other scheme is
// refused without touching the system. True when the opener was started.
bool open_web_address(const char* utf8_address);

// Opens a local file (an absolute path, say a page that forwards to a local server) with the desktop's
// opener for its type, through the same opener as open_web_address. A relative path is refused. True when the
// opener was started.
bool open_local_file(const char* utf8_path);

// A system library by file name: the copy already loaded in the process first, else loaded from the
// system's search path. Never unloaded. Null on failure.
void* find_or_load_system_library(const char* name);

// Null when the library or the symbol is missing.
void* resolve_symbol(void* library, const char* name);

// Reading a whole file that came from outside (a masks or project file), by its UTF-8 name (wide-char calls
// on Windows). Only a regular file is read: a folder, a device or a pipe is refused without blocking on it,
// and so is a file larger than the bound, before anything of it is read.
enum class FileReadStatus { Ok, CannotOpen, CannotRead, NotRegular, TooLarge };
struct FileRead {
    FileReadStatus status = FileReadStatus::Ok;
    std::string text;        // the file's bytes when Ok
    std::uint64_t size = 0;  // TooLarge: the size found, 0 when the file grew past the bound while read
    std::string reason;      // CannotOpen, CannotRead: the system's words
};
FileRead read_regular_file(const char* utf8_path, std::uint64_t max_bytes);

// Logical processors this process may run on; 0 when the system does not say.
unsigned active_processor_count();

// Starts a thread that runs `fn`, as std::thread does (and throws as it does when none can be started),
// for work beside the calling thread's own. Where a new thread first runs is the system's choice, and
// on Linux, right after other threads of the process ended (their processors still busy leaving them),
// it often puts it on the processor of the thread that starts it, which is about to work itself: the new
// thread then waits there for the balancer, several milliseconds, or shares that processor for much of
// its work while another one idles. Here the new thread is first kept off the calling thread's processor
// (any other one the caller may use) and lifts that hint itself as soon as it runs.
std::thread start_worker_thread(std::function<void()> fn);

// work(begin, end) over [0, n): in two halves, the second on a worker thread, when n is at least
// `split_from` and the process may use two processors; else (or when no thread can be had) all of it on
// the calling thread. For a few milliseconds of work that other threads would otherwise wait for.
void in_two_halves(std::size_t n, std::size_t split_from, const std::function<void(std::size_t, std::size_t)>& work);

// The https rule on its own, shared by both implementations.
bool is_https_address(const char* utf8_address);
bool is_absolute_file_path(const char* utf8_path);

}  // namespace dw::platform
