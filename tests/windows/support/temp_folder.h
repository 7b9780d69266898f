// The Windows temporary folder in tests: UTF-8 conversion, pointing the folder elsewhere for one scope, and
// a fresh folder of a test's own whose name needs every UTF-8 length.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace dwtest {

inline std::string utf8(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

inline std::wstring system_temp() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, n);
}

// Points the temporary folder (the TMP variable, which the system reads first) elsewhere for one scope.
class TempFolderGuard {
  public:
    explicit TempFolderGuard(const std::wstring& folder) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(L"TMP", old, 32768);
        if (n > 0 && n < 32768) old_ = std::wstring(old, n);
        had_ = n > 0;
        SetEnvironmentVariableW(L"TMP", folder.c_str());
    }
    ~TempFolderGuard() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }
    TempFolderGuard(const TempFolderGuard&) = delete;
    TempFolderGuard& operator=(const TempFolderGuard&) = delete;

  private:
    std::wstring old_;
    bool had_ = false;
};

// A new, empty folder inside the system's temporary folder, removed again at the end of the scope. Its
// name holds two-, three- and four-byte UTF-8 characters, and `tag` keeps folders of one process apart.
class FreshFolder {
  public:
    explicit FreshFolder(const std::wstring& tag = L"") {
        path_ = system_temp() + L"dw \u00e9\u00df \u4e2d\u6587 \U0001F600 " + tag +
                std::to_wstring(GetCurrentProcessId());
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(path_), ec);
        created_ = CreateDirectoryW(path_.c_str(), nullptr) != 0;
    }
    ~FreshFolder() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(path_), ec);
    }
    FreshFolder(const FreshFolder&) = delete;
    FreshFolder& operator=(const FreshFolder&) = delete;

    bool created() const { return created_; }
    const std::wstring& path() const { return path_; }
    std::filesystem::path file(const std::wstring& name) const {
        return std::filesystem::path(path_ + L"\\" + name);
    }

  private:
    std::wstring path_;
    bool created_ = false;
};

// The whole file, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace dwtest
