// The page's files, built into the program from studio/page/ so the studio works offline and alone.
#pragma once

#include <string_view>

namespace dwstudio::page {

extern const std::string_view kHtml;
extern const std::string_view kCss;
extern const std::string_view kJs;

}  // namespace dwstudio::page
