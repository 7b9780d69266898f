// Stands in for the desktop's browser: registered as the https handler of the test prefix, it appends each
// argument it is started with, as one UTF-8 line, to the file named by DW_URL_RECORD.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    const wchar_t* record = _wgetenv(L"DW_URL_RECORD");
    if (record == nullptr || record[0] == L'\0') return 2;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 3;
    std::string lines;
    for (int i = 1; i < argc; ++i) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0) return 4;
        std::string arg(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
        arg.resize(static_cast<size_t>(n - 1));
        lines += arg + "\n";
    }
    LocalFree(argv);
    std::FILE* f = _wfopen(record, L"ab");
    if (f == nullptr) return 5;
    // One write per start, so a reader never sees half a line followed by another start's line.
    const bool ok = std::fwrite(lines.data(), 1, lines.size(), f) == lines.size();
    return (std::fclose(f) == 0 && ok) ? 0 : 6;
}
