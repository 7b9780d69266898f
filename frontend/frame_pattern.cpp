/*
 * Turns a run of '#' in a file name into a frame number and reads a frame range from text.
 * Expansion touches the last run alone, so a name with two runs keeps the earlier one as it
 * stands. Range bounds go through one strict number parser, and a refused range is thrown as
 * std::invalid_argument quoting the text.
 */
#include "frontend/frame_pattern.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace dwcli {

bool has_frame_pattern(const std::string& name) {
    return name.find('#') != std::string::npos;
}

std::string expand_frame_pattern(const std::string& name, long frame) {
    const std::size_t end = name.find_last_of('#');
    if (end == std::string::npos) return name;
    std::size_t begin = end;
    while (begin > 0 && name[begin - 1] == '#') --begin;
    // "a##.png" has a run of 2: frame 7 gives "a07.png", and frame -7 gives "a-07.png", one
    // character longer than the pattern.
    const std::size_t width = end - begin + 1;
    std::string digits = std::to_string(frame < 0 ? -frame : frame);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (frame < 0) digits.insert(0, 1, '-');
    return name.substr(0, begin) + digits + name.substr(end + 1);
}

static bool parse_long(const std::string& s, long& out) {
    if (s.empty()) return false;
    // strtol reports overflow through errno alone, so errno is cleared first; comparing end with
    // the full length refuses trailing characters such as "12x".
    char* end = nullptr;
    errno = 0;
    out = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && end == s.c_str() + s.size();
}

FrameRange parse_frame_range(const std::string& text) {
    const auto fail = [&]() {
        return std::invalid_argument("frame range \"" + text +
                                     "\" is not of the form A-B (for example 1-120)");
    };
    FrameRange r;
    // The separating '-' is the first one that follows a digit.
    std::size_t dash = std::string::npos;
    // Starting at 1 keeps a leading '-' as a sign: "-5-3" splits at index 2 into -5 and 3, and is
    // refused as negative, not as malformed.
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '-' && text[i - 1] >= '0' && text[i - 1] <= '9') {
            dash = i;
            break;
        }
    if (dash == std::string::npos) {
        if (!parse_long(text, r.first)) throw fail();
        if (r.first < 0)
            throw std::invalid_argument("frame range \"" + text + "\" has a negative frame (frames count from 0)");
        r.last = r.first;
        return r;
    }
    if (!parse_long(text.substr(0, dash), r.first) || !parse_long(text.substr(dash + 1), r.last))
        throw fail();
    if (r.last < r.first) throw std::invalid_argument("frame range \"" + text + "\" ends before it starts");
    if (r.first < 0)
        throw std::invalid_argument("frame range \"" + text + "\" has a negative frame (frames count from 0)");
    return r;
}

}  // namespace dwcli
