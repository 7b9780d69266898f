// The test prefix's browser: url_recorder.exe (built beside the test programs) is registered as the
// handler of https addresses of the Wine prefix, and every start it gets from this process is appended to a
// record file of this process's own, named through the environment the started handler inherits. Several test
// programs may run at once: they all register the same handler and keep separate records.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace dwtest {

class UrlRecord {
  public:
    // The stand-in is registered machine-wide, which is only done inside a Wine prefix of the build.
    static bool under_wine() {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }

    UrlRecord() {
        if (!under_wine()) throw std::runtime_error("the browser stand-in is only registered under Wine");
        wchar_t exe[MAX_PATH];
        const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) throw std::runtime_error("cannot find the test program's folder");
        std::wstring folder(exe, n);
        folder.resize(folder.find_last_of(L"\\/") + 1);
        const std::wstring command = L"\"" + folder + L"dw_url_recorder.exe\" \"%1\"";
        HKEY key = nullptr;
        // Wine looks the handler up in the machine's classes only (not the user's).
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell\\open\\command", 0, nullptr,
                            0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot register the https handler");
        const LONG set =
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           DWORD((command.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (set != ERROR_SUCCESS) throw std::runtime_error("cannot register the https handler");

        wchar_t temp[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH + 1, temp) == 0) throw std::runtime_error("no temporary folder");
        static int serial = 0;
        path_ = std::wstring(temp) + L"dw_url_record_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++serial) + L".txt";
        DeleteFileW(path_.c_str());
        SetEnvironmentVariableW(L"DW_URL_RECORD", path_.c_str());
    }
    ~UrlRecord() {
        SetEnvironmentVariableW(L"DW_URL_RECORD", nullptr);
        DeleteFileW(path_.c_str());
    }
    UrlRecord(const UrlRecord&) = delete;
    UrlRecord& operator=(const UrlRecord&) = delete;

    // Everything recorded so far, one argument a line; waits up to `patience` for a first complete line,
    // since the handler runs as a process of its own.
    std::string lines(std::chrono::milliseconds patience = std::chrono::milliseconds(10000)) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const std::string s = read();
            if ((!s.empty() && s.back() == '\n') || std::chrono::steady_clock::now() >= until) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    std::string read() const {
        std::ifstream in(std::filesystem::path(path_), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::wstring path_;
};

}  // namespace dwtest
