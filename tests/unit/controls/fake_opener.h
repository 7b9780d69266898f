// A stand-in for the desktop's web opener: an executable "xdg-open" first on PATH that appends each
// argument it gets to a log, so tests see which address the effect asked to open without a browser.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace dwtest {

class FakeOpener {
  public:
    FakeOpener() {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() /
               ("dw_opener_" + std::to_string(::getpid()) + "_" + std::to_string(++serial()));
        fs::create_directories(dir_);
        const fs::path script = dir_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.log\"; done\n";
        fs::permissions(script, fs::perms::owner_all);
        const char* old = std::getenv("PATH");
        had_path_ = old != nullptr;
        if (old) old_path_ = old;
        const std::string path = dir_.string() + (old ? ":" + old_path_ : std::string());
        ::setenv("PATH", path.c_str(), 1);
    }
    ~FakeOpener() {
        if (had_path_)
            ::setenv("PATH", old_path_.c_str(), 1);
        else
            ::unsetenv("PATH");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Everything opened so far, one argument a line; waits up to `patience` for a first line to show,
    // since the opener runs as its own process.
    std::string opened(std::chrono::milliseconds patience = std::chrono::milliseconds(5000)) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            std::ifstream in(dir_ / "xdg-open.log");
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            if ((!s.empty() && s.back() == '\n') || std::chrono::steady_clock::now() >= until) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    static int& serial() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    std::string old_path_;
    bool had_path_ = false;
};

}  // namespace dwtest
