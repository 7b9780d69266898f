// The studio's HTTP server with its connections kept on a short leash: a request's header must arrive within
// a few seconds, an idle keep-alive connection is dropped after a short wait, one client address holds only
// a few connections at once, and stopping closes every open connection at once. The HTTP library parses and
// answers the requests; only the sockets are handled here.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace dwstudio {

struct ConnectionLimits {
    std::chrono::milliseconds header{5000};  // from a request's first byte to the end of its header
    std::chrono::milliseconds idle{2000};    // a kept-alive connection waiting for its next request
    std::chrono::milliseconds stall{10000};  // a body or an answer that moves no byte for this long
    std::size_t per_client = 6;              // connections of one client address (a browser opens up to 6)
    std::size_t total = 32;                  // connections of all clients together
    std::size_t requests = 100;              // requests on one connection
};

class StudioHttp : public httplib::Server {
  public:
    explicit StudioHttp(const ConnectionLimits& limits = {});
    // Shuts every open connection down, and any that arrives from now on; call before stop().
    void close_all();
    // The connection of the request being handled on this thread closes after its answer (a refused upload
    // whose body was never read, for one).
    static void close_after_answer();

  private:
    struct Open;
    bool process_and_close_socket(socket_t sock) override;
    std::shared_ptr<Open> admit(int fd, const std::string& client);
    void forget(const std::shared_ptr<Open>& entry);

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Open>> open_;
    bool closing_ = false;
};

}  // namespace dwstudio
