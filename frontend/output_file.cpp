#include "frontend/output_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dwcli {

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_stop_signal{0};

extern "C" void on_stop_signal(int sig) {
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, sig);
}

constexpr const char* kTag = ".dotwright-";
constexpr const char* kEnd = ".part";

std::string system_text(int error) {
    return std::strerror(error);
}

// "1.3 MB" or "12 KB", rounded up: a lower bound that is never shown as less than it is.
std::string size_text(std::uint64_t bytes) {
    char text[48];
    if (bytes < (1u << 20))
        std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 1023) / 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MB",
                      double((bytes * 10 + (1u << 20) - 1) / (1u << 20)) / 10.0);
    return text;
}

std::string random_part() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw ImageError(std::string("cannot make a temporary file name (") + system_text(errno) + ")");
        got += std::size_t(n);
    }
    std::string out;
    for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

// The permission bits a new file gets from the process's umask, read without changing it (another thread
// may be creating files).
mode_t new_file_mode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return mode_t(0666) & ~mode_t(std::stoul(line.substr(6), nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mode_t(0666) & ~mask;
}

// The process that made a temporary file of ours, from its name; -1 when the name is none of ours.
long owner_of_temporary(const std::string& name) {
    const std::size_t end = name.size() >= std::strlen(kEnd) ? name.size() - std::strlen(kEnd) : 0;
    if (name.empty() || name[0] != '.' || name.compare(end, std::string::npos, kEnd) != 0) return -1;
    const std::size_t tag = name.rfind(kTag, end);
    if (tag == std::string::npos) return -1;
    const std::size_t digits = tag + std::strlen(kTag);
    const std::size_t dash = name.find('-', digits);
    if (dash == std::string::npos || dash == digits || dash + 7 != end) return -1;
    long pid = 0;
    for (std::size_t i = digits; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) return -1;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// Temporary files that runs killed outside our control (SIGKILL, a crash, a power cut) left in `folder`:
// ours by name, owned by this user and made by a process that no longer exists. Each folder is looked
// through once per process, so a long sequence does not read its folder again for every frame.
void remove_dead_temporaries(const fs::path& folder) {
    static std::mutex mu;
    static std::set<std::string> seen;
    {
        std::lock_guard lock(mu);
        std::error_code ec;
        const fs::path key = fs::weakly_canonical(folder, ec);
        if (!seen.insert(ec ? folder.string() : key.string()).second) return;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int dfd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const long pid = owner_of_temporary(name);
        if (pid <= 0 || pid == long(::getpid())) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(dfd, name.c_str(), 0);
    }
    ::closedir(dir);
}

}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes carry on; the writers and the render poll the flag.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stop_signal() {
    return g_stop_signal.load();
}

std::string temporary_name(const std::string& output_name, long pid, const std::string& random,
                           std::size_t name_max) {
    const std::string tail = kTag + std::to_string(pid) + "-" + random + kEnd;
    std::size_t keep = output_name.size();
    if (1 + keep + tail.size() > name_max) {
        keep = name_max > 1 + tail.size() ? name_max - 1 - tail.size() : 0;
        // Not inside a UTF-8 sequence: the shortened name stays readable.
        while (keep > 0 && (static_cast<unsigned char>(output_name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string name(1, '.');
    name.append(output_name, 0, keep);
    name.append(tail);
    return name;
}

bool MemorySink::write(const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
    return true;
}

void MemorySink::fail(const std::string& otherwise) const {
    throw ImageError(shown_ + ": " + otherwise);
}

OutputFile::OutputFile(std::string path, std::function<bool()> abort)
    : path_(std::move(path)), abort_(std::move(abort)) {
    const fs::path target(path_);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw ImageError(path_ + ": folder \"" + folder.string() + "\" does not exist");
    if (!target.has_filename()) throw ImageError(path_ + ": is a folder, not a file name");
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw ImageError(path_ + ": is a folder, not a file");
        if (S_ISREG(st.st_mode)) {
            // Replacing needs only the folder's permission; a file the user may not write is not theirs to
            // replace either.
            if (::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0)
                throw ImageError(path_ + ": cannot replace a file you may not write (" + system_text(errno) +
                                 ")");
            had_old_ = true;
            old_mode_ = st.st_mode & 07777;
            old_uid_ = st.st_uid;
            old_gid_ = st.st_gid;
        }
    }
    remove_dead_temporaries(folder);
    long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    for (int attempt = 0;; ++attempt) {
        const fs::path temp = folder / temporary_name(target.filename().string(), long(::getpid()),
                                                      random_part(), std::size_t(name_max));
        fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            temp_ = temp.string();
            break;
        }
        if (errno != EEXIST || attempt == 100)
            throw ImageError(path_ + ": cannot create a file in \"" + folder.string() + "\" (" +
                             system_text(errno) + ")");
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool OutputFile::stopped() {
    if (!stopped_ && (stop_signal() != 0 || (abort_ && abort_()))) stopped_ = true;
    return stopped_;
}

bool OutputFile::write(const void* data, std::size_t size) {
    if (failed() || stopped()) return false;
    attempted_ = position_ + size;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, off_t(position_));
        if (n < 0 && errno == EINTR) {
            if (stopped()) return false;
            continue;
        }
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= std::size_t(n);
        position_ += std::uint64_t(n);
        size_ = std::max(size_, position_);
    }
    return true;
}

bool OutputFile::read(void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd_, p, size, off_t(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
        position_ += std::uint64_t(n);
    }
    return true;
}

void OutputFile::fail(const std::string& otherwise) const {
    if (stopped_) throw WriteInterrupted(path_ + ": interrupted; nothing was written");
    if (error_ == ENOSPC || error_ == EDQUOT) {
        const std::uint64_t needed = std::max(expected_, attempted_);
        const std::string what = error_ == ENOSPC ? "the disk is full" : "the disk quota is used up";
        throw ImageError(path_ + ": " + what + " (" + (expected_ >= attempted_ ? "" : "more than ") +
                         size_text(needed) + " needed)");
    }
    if (error_ != 0) throw ImageError(path_ + ": cannot write (" + system_text(error_) + ")");
    throw ImageError(path_ + ": " + otherwise);
}

void OutputFile::commit() {
    if (committed_) return;
    if (stopped() || failed()) fail("cannot write");
    mode_t mode = new_file_mode();
    if (had_old_) {
        mode = old_mode_;
        // Someone else's file keeps its owner when we may give it (root), and at least its group when we
        // belong to it; set-id bits are kept only with the owner they belong to.
        if (::fchown(fd_, old_uid_, old_gid_) != 0) {
            const bool group_kept = ::fchown(fd_, uid_t(-1), old_gid_) == 0;
            mode &= group_kept ? mode_t(~S_ISUID) : mode_t(~(S_ISUID | S_ISGID));
        }
    }
    if (::fchmod(fd_, mode) != 0) {
        error_ = errno;
        fail("cannot set the permissions");
    }
    const int fd = fd_;
    fd_ = -1;
    // Linux closes the descriptor even when close() is interrupted.
    if (::close(fd) != 0 && errno != EINTR) {
        error_ = errno;
        fail("cannot write");
    }
    // The last chance to stop: after the rename the file is the output.
    if (stopped()) fail("");
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        throw ImageError(path_ + ": cannot replace (" + system_text(errno) + ")");
    committed_ = true;
}

void write_file_atomically(const std::string& path, const std::function<void(OutputFile&)>& write_to,
                           const std::function<bool()>& abort) {
    OutputFile file(path, abort);
    write_to(file);
    file.commit();
}

}  // namespace dwcli
