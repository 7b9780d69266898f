#include "studio/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace dwstudio {

using Clock = std::chrono::steady_clock;

namespace {

thread_local bool t_close_after = false;

// Waits until the socket is ready for `events` or the deadline passes; false on timeout or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, int(std::min<long long>(left, 1 << 30)));
        if (r > 0) return true;  // errors and hang-ups too: the read or write that follows reports them
        if (r < 0 && errno != EINTR) return false;
    }
}

std::string address_text(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text, sizeof text);
    return text;
}

int port_of(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

}  // namespace

struct StudioHttp::Open {
    int fd;
    std::string client;
    Clock::time_point since = Clock::now();
    // Between a complete request header and its answer: the connection is at work and is not dropped for a
    // newcomer; otherwise (idle, or a header still arriving) it may be.
    std::atomic<bool> busy{false};
    bool dropped = false;  // shut down to make room; guarded by the server's mutex
};

namespace {

// A socket as the HTTP library reads and writes it, with the deadlines above: the header of each request
// has one deadline as a whole, so a client sending a byte now and then cannot hold the connection.
class LeashedStream : public httplib::Stream {
  public:
    LeashedStream(int fd, const ConnectionLimits& limits, std::atomic<bool>& busy)
        : fd_(fd), limits_(limits), busy_(busy) {}

    // A new request begins with the next byte; its header is due within the header time from now.
    void next_request() {
        header_done_ = false;
        matched_ = 0;
        header_deadline_ = Clock::now() + limits_.header;
        busy_ = false;
    }

    bool has_buffered() const { return start_ < end_; }

    bool is_readable() const override { return start_ < end_ || wait_for(fd_, POLLIN, read_deadline()); }
    bool is_writable() const override { return wait_for(fd_, POLLOUT, Clock::now() + limits_.stall); }

    ssize_t read(char* ptr, std::size_t size) override {
        if (start_ == end_) {
            if (!wait_for(fd_, POLLIN, read_deadline())) return -1;
            ssize_t n;
            do n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            start_ = 0;
            end_ = std::size_t(n);
        }
        const std::size_t n = std::min(size, end_ - start_);
        std::memcpy(ptr, buffer_ + start_, n);
        start_ += n;
        if (!header_done_) note_header(ptr, n);
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!wait_for(fd_, POLLOUT, Clock::now() + limits_.stall)) return -1;
        ssize_t n;
        do n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        name_of(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        name_of(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

  private:
    Clock::time_point read_deadline() const {
        return header_done_ ? Clock::now() + limits_.stall : header_deadline_;
    }

    // The header ends at the first empty line.
    void note_header(const char* bytes, std::size_t n) {
        static const char kEnd[] = "\r\n\r\n";
        for (std::size_t i = 0; i < n && !header_done_; ++i) {
            if (bytes[i] == kEnd[matched_])
                ++matched_;
            else
                matched_ = bytes[i] == '\r' ? 1 : 0;
            if (matched_ == 4) {
                header_done_ = true;
                busy_ = true;
            }
        }
    }

    template <typename F>
    void name_of(F get, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (get(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
        ip = address_text(a);
        port = port_of(a);
    }

    int fd_;
    const ConnectionLimits& limits_;
    std::atomic<bool>& busy_;
    char buffer_[4096];
    std::size_t start_ = 0, end_ = 0;
    bool header_done_ = false;
    int matched_ = 0;
    Clock::time_point header_deadline_{};
};

}  // namespace

StudioHttp::StudioHttp(const ConnectionLimits& limits) : limits_(limits) {
    // A worker for every connection admitted, and a few to turn away the rest at once.
    const std::size_t workers = limits_.total + 8;
    new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    set_keep_alive_timeout(std::max<time_t>(1, time_t(limits_.idle.count() / 1000)));
}

void StudioHttp::close_after_answer() {
    t_close_after = true;
}

void StudioHttp::close_all() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (const auto& o : open_) ::shutdown(o->fd, SHUT_RDWR);
}

// Room for a newcomer is made by dropping the longest-open connection of the same client (or, at the total,
// of any client) that is not at work; when every one is at work the newcomer is turned away.
std::shared_ptr<StudioHttp::Open> StudioHttp::admit(int fd, const std::string& client) {
    std::lock_guard lock(mutex_);
    if (closing_) return nullptr;
    const auto live = [](const std::shared_ptr<Open>& o) { return !o->dropped; };
    const auto make_room = [&](bool same_client) {
        for (const auto& o : open_)
            if (!o->dropped && !o->busy && (!same_client || o->client == client)) {
                o->dropped = true;
                ::shutdown(o->fd, SHUT_RDWR);
                return true;
            }
        return false;
    };
    const auto of_client = [&] {
        return std::size_t(std::count_if(open_.begin(), open_.end(),
                                         [&](const auto& o) { return live(o) && o->client == client; }));
    };
    if (of_client() >= limits_.per_client && !make_room(true)) return nullptr;
    if (std::size_t(std::count_if(open_.begin(), open_.end(), live)) >= limits_.total && !make_room(false))
        return nullptr;
    auto entry = std::make_shared<Open>();
    entry->fd = fd;
    entry->client = client;
    open_.push_back(entry);
    return entry;
}

void StudioHttp::forget(const std::shared_ptr<Open>& entry) {
    std::lock_guard lock(mutex_);
    open_.remove(entry);
}

bool StudioHttp::process_and_close_socket(socket_t sock) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const std::string client = ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &len) == 0
                                   ? address_text(peer)
                                   : std::string();
    bool ok = false;
    if (const auto entry = admit(sock, client)) {
        LeashedStream stream(sock, limits_, entry->busy);
        for (std::size_t count = limits_.requests; count > 0; --count) {
            // Idle until the next request's first byte, for a short while only.
            if (!stream.has_buffered() && !wait_for(sock, POLLIN, Clock::now() + limits_.idle)) break;
            stream.next_request();
            t_close_after = false;
            bool closed = false;
            ok = process_request(stream, count == 1, closed, nullptr);
            entry->busy = false;
            if (!ok || closed || t_close_after) break;
        }
        forget(entry);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace dwstudio
