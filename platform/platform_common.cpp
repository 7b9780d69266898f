#include "platform/platform.h"

#include <cstring>

namespace dw::platform {

bool is_https_address(const char* utf8_address) {
    return utf8_address != nullptr && std::strncmp(utf8_address, "https://", 8) == 0;
}

bool is_absolute_file_path(const char* utf8_path) {
    if (utf8_path == nullptr) return false;
    if (utf8_path[0] == '/') return true;
    const char drive = utf8_path[0];
    return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && utf8_path[1] == ':' &&
           (utf8_path[2] == '\\' || utf8_path[2] == '/');
}

}  // namespace dw::platform
