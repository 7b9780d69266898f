// Points the effect's diagnostic log at a fresh temporary folder for the life of the object, so a test
// can read exactly the lines it caused.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dwtest {

class TempLogFolder {
  public:
    TempLogFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dw_log_XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~TempLogFolder() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempLogFolder(const TempLogFolder&) = delete;
    TempLogFolder& operator=(const TempLogFolder&) = delete;

    std::string text() const {
        std::ifstream in(dir_ / "Dotwright.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists() const { return std::filesystem::exists(dir_ / "Dotwright.log"); }
    // The log's lines without their time stamps.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);) {
            const auto end = line.find("] ");
            out.push_back(end == std::string::npos ? line : line.substr(end + 2));
        }
        return out;
    }

  private:
    std::filesystem::path dir_;
    std::optional<std::string> old_;
};

}  // namespace dwtest
