#include "platform.h"

#include <cstring>

namespace dw::platform {

bool is_https_address(const char* utf8_address) {
    return utf8_address != nullptr && std::strncmp(utf8_address, "https://", 8) == 0;
}

bool is_loopback_http_address(const char* utf8_address) {
    return utf8_address != nullptr && std::strncmp(utf8_address, "http://127.0.0.1:", 17) == 0;
}

}  // namespace dw::platform
