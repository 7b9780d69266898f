// dotwright-studio.so: the studio's entry point for the dotwright command (see studio_launch.h).
#include "studio/studio_launch.h"

#include "studio/studio_server.h"

#include "frontend/errors.h"
#include "frontend/raster.h"
#include "host/dotwright_host.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const char* text(const char* p) {
    return p != nullptr ? p : "";
}

int failed(const StudioLaunch* launch, int status, const std::string& message) {
    if (launch->error != nullptr && launch->error_size > 0) {
        const std::size_t n = std::min(message.size(), launch->error_size - 1);
        std::memcpy(launch->error, message.data(), n);
        launch->error[n] = '\0';
    }
    return status;
}

int serve(const StudioLaunch& a) {
    // This module keeps its own copy of the readers' limit: the command's is handed over.
    dwcli::set_pixel_limit_option("--max-pixels");
    dwcli::set_pixel_limit(a.pixel_limit);

    dwstudio::StudioOptions options;
    options.module_path = text(a.module_path);
    options.input = text(a.input);
    options.words.settings = text(a.settings_word);
    options.words.masks = text(a.masks_word);
    options.words.card_size = text(a.card_size_word);
    if (a.port != nullptr) {
        try {
            options.port = dwstudio::parse_port(a.port);
        } catch (const dwcli::CliError& e) {
            throw dwcli::UsageError(std::string("--port: ") + e.what());
        }
    }
    if (a.device >= 0) options.device = static_cast<dwhost::RenderDevice>(a.device);
    // --max-pixels raises (or lowers) the page's own, lower limit for opened images as well.
    if (a.upload_pixels_given != 0) options.upload_pixels = a.pixel_limit;
    // For the page's browser tests only, and so not in the help: the first render of the kind named here
    // (an export, say) is held inside the effect until it is cancelled, whatever the machine's speed.
    if (const char* hold = std::getenv("DOTWRIGHT_STUDIO_HOLD"); hold && *hold)
        options.gate = std::make_shared<dwstudio::RenderGate>(hold);
    // The signals are taken by a thread of their own (blocked everywhere else, so before any thread starts),
    // which stops the server from outside a signal handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    dwstudio::StudioServer server(options);
    server.bind();
    std::printf("dotwright studio: %s\n(reachable from this machine only; press Ctrl-C to stop)\n",
                server.address().c_str());
    std::fflush(stdout);
    if (a.open_browser != 0 && !server.open_in_browser())
        std::fprintf(stderr, "dotwright: could not start the desktop's browser; open the address above\n");
    std::atomic<bool> signalled{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        signalled = true;
        server.stop();
    });
    server.run();
    if (!signalled) kill(getpid(), SIGTERM);  // releases the waiter
    waiter.join();
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int dotwright_studio_serve(const StudioLaunch* launch) {
    if (launch == nullptr) return 1;
    if (launch->version != DW_STUDIO_LAUNCH_VERSION)
        return failed(launch, 1, "the studio module " DW_STUDIO_MODULE_FILE " is of another version than this program");
    try {
        return serve(*launch);
    } catch (const dwcli::UsageError& e) {
        return failed(launch, 2, e.what());
    } catch (const std::bad_alloc&) {
        return failed(launch, 1, "not enough memory to go on");
    } catch (const std::exception& e) {
        return failed(launch, 1, e.what());
    }
}
