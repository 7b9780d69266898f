// POSIX implementation (Linux, macOS).
#include "platform/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

extern char** environ;

namespace dw::platform {

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = (dir != nullptr && dir[0] != '\0') ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

namespace {

// A thread that outlives the call runs code of this module; keep the module mapped for the rest of the
// process so a host unloading the plug-in cannot pull the code from under it.
void pin_this_module() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pin_this_module), &info) != 0 && info.dli_fname != nullptr)
        (void)dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Reaps the opener so no zombie stays behind. Most openers hand off to the browser and exit at once, so
// wait briefly on the calling thread; a slow one is left to a background waiter.
void reap_child(pid_t pid) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(100);
    while (steady_clock::now() < until) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(milliseconds(5));
    }
    pin_this_module();
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until the host exits; not worth failing the open for.
    }
}

}  // namespace

namespace {

// The address is one argument of the opener; nothing is ever passed through a shell.
bool spawn_opener(const char* utf8_address) {
    char opener[] = "xdg-open";
    std::string address = utf8_address;
    char* argv[] = {opener, address.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return false;
    reap_child(pid);
    return true;
}

}  // namespace

bool open_web_address(const char* utf8_address) {
    return is_https_address(utf8_address) && spawn_opener(utf8_address);
}

bool open_local_file(const char* utf8_path) {
    return is_absolute_file_path(utf8_path) && spawn_opener(utf8_path);
}

void* find_or_load_system_library(const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    if (void* h = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) return h;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* resolve_symbol(void* library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

FileRead failed(FileReadStatus status, int error) {
    FileRead r;
    r.status = status;
    r.reason = std::strerror(error);
    return r;
}

}  // namespace

FileRead read_regular_file(const char* utf8_path, std::uint64_t max_bytes) {
    // Non-blocking, so that opening a FIFO with no writer returns at once and the check below refuses it.
    const int fd = ::open(utf8_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failed(FileReadStatus::CannotOpen, errno);
    const FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(FileReadStatus::CannotRead, errno);
    FileRead r;
    if (!S_ISREG(st.st_mode)) {
        r.status = FileReadStatus::NotRegular;
        return r;
    }
    if (std::uint64_t(st.st_size) > max_bytes) {
        r.status = FileReadStatus::TooLarge;
        r.size = std::uint64_t(st.st_size);
        return r;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    r.text.reserve(std::size_t(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(FileReadStatus::CannotRead, errno);
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (r.text.size() + std::size_t(n) > max_bytes) {
            r.text.clear();
            r.status = FileReadStatus::TooLarge;
            return r;
        }
        r.text.append(buffer, std::size_t(n));
    }
    return r;
}

unsigned active_processor_count() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 0u;
}

std::thread start_worker_thread(std::function<void()> fn) {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int here = sched_getcpu();
    bool hint = here >= 0 && here < CPU_SETSIZE &&
                pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) == 0 && CPU_ISSET(here, &allowed) &&
                CPU_COUNT(&allowed) >= 2;
    // 0: the caller has not placed the thread yet; 1: kept off the caller's processor; 2: left alone.
    auto placed = std::make_shared<std::atomic<int>>(hint ? 0 : 2);
    std::thread t([fn = std::move(fn), placed, allowed] {
        int s;
        while ((s = placed->load(std::memory_order_acquire)) == 0) std::this_thread::yield();
        if (s == 1) pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
        fn();
    });
    if (hint) {
        cpu_set_t elsewhere = allowed;
        CPU_CLR(here, &elsewhere);
        hint = pthread_setaffinity_np(t.native_handle(), sizeof elsewhere, &elsewhere) == 0;
    }
    placed->store(hint ? 1 : 2, std::memory_order_release);
    return t;
#else
    return std::thread(std::move(fn));
#endif
}

}  // namespace dw::platform
