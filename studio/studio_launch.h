// The door between the dotwright command and the studio. The studio (its server, the HTTP library and
// what that library loads) is a module of its own, dotwright-studio.so, loaded only by `dotwright studio`:
// every other command starts without it. The command fills a StudioLaunch and calls the module's one
// entry point; plain C types only, so nothing of either side's C++ runtime state crosses.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The launch's layout: the module refuses a launch of another version.
#define DW_STUDIO_LAUNCH_VERSION 1
// The module's file name, and the name of its entry point.
#define DW_STUDIO_MODULE_FILE "dotwright-studio.so"
#define DW_STUDIO_ENTRY "dotwright_studio_serve"

struct StudioLaunch {
    int version;                 // DW_STUDIO_LAUNCH_VERSION
    const char* module_path;     // the effect module
    const char* input;           // an image, a project (.json), or "" for the test card
    const char* port;            // the --port text; null: a free port
    int device;                  // -1: the project's; else a dwhost::RenderDevice value
    int open_browser;            // nonzero: open the page in the desktop's browser
    std::uint64_t pixel_limit;   // the process's image limit (--max-pixels or the default)
    int upload_pixels_given;     // nonzero: pixel_limit is also the page's limit for opened images
    const char* settings_word;   // what the command calls its settings, masks and card size
    const char* masks_word;
    const char* card_size_word;
    char* error;                 // a failure's message, without the program's name; may be null
    std::size_t error_size;
};

// Serves the page until SIGINT or SIGTERM. Returns 0 when stopped so, 2 for a usage error (a bad --port),
// 1 for any other failure; on a failure the message is in `error`.
typedef int (*StudioServeFn)(const StudioLaunch* launch);
}
