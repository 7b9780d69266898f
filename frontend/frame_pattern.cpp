/*
 * Turns a run of '#' in a file name into a frame number, reads frame ranges from text, and finds
 * which frames of a numbered sequence exist on disk. The functions share no state. The disk scan
 * builds on the others: parse_long reads the digits of a candidate file, and expand_frame_pattern
 * writes the number back to test that the name is spelled as the pattern spells it. Bad ranges and
 * incomplete sequences are reported by throwing std::invalid_argument.
 */
#include "frontend/frame_pattern.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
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
    const std::size_t width = end - begin + 1;
    // The sign is set aside so that zeros pad the digits alone: with "a_###.png", 7 gives
    // a_007.png, -7 gives a_-007.png and 1234 gives a_1234.png.
    std::string digits = std::to_string(frame < 0 ? -frame : frame);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (frame < 0) digits.insert(0, 1, '-');
    return name.substr(0, begin) + digits + name.substr(end + 1);
}

static bool parse_long(const std::string& s, long& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number. The end pointer turns down trailing text such as "12x".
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
    // Starting at 1 leaves a leading '-' as a sign: "-5-10" splits into -5 and 10 and gets the
    // negative-frame message, while "5-" leaves an empty second part, which parse_long refuses.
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

FrameRange frames_on_disk(const std::string& pattern) {
    namespace fs = std::filesystem;
    const fs::path path(pattern);
    const std::string name = path.filename().string();
    const std::size_t end = name.find_last_of('#');
    if (end == std::string::npos) throw std::invalid_argument(pattern + ": the name has no #### frame pattern");
    std::size_t begin = end;
    while (begin > 0 && name[begin - 1] == '#') --begin;
    const std::string prefix = name.substr(0, begin), suffix = name.substr(end + 1);
    const std::size_t width = end - begin + 1;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::set<long> frames;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), stop; !ec && it != stop; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The length test keeps prefix and suffix from sharing characters, which would make the
        // length passed to substr below wrap around.
        if (file.size() < prefix.size() + width + suffix.size() || !file.starts_with(prefix) ||
            !file.ends_with(suffix))
            continue;
        const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        long frame = 0;
        if (digits.find_first_not_of("0123456789") != std::string::npos || !parse_long(digits, frame)) continue;
        // With "a_##.png", a_07.png and a_120.png count, but a_007.png reads as 7, is written back
        // as a_07.png and is skipped.
        if (expand_frame_pattern(name, frame) == file) frames.insert(frame);  // written as the pattern writes it
    }
    if (frames.empty())
        throw std::invalid_argument(pattern + ": no file matches the frame pattern" +
                                    (ec ? " (" + folder.string() + ": " + ec.message() + ")" : std::string()));
    FrameRange r{*frames.begin(), *frames.rbegin()};
    // A set holds no duplicates, so a range without gaps has exactly last - first + 1 entries.
    // Frames 1, 2, 4 give 3 against 4, and the ascending walk below stops at 4 with missing at 3.
    if (long(frames.size()) != r.last - r.first + 1) {
        long missing = r.first;
        for (long f : frames) {
            if (f != missing) break;
            ++missing;
        }
        throw std::invalid_argument(pattern + ": frames " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                                    " are there but " + expand_frame_pattern(pattern, missing) +
                                    " is missing; give --frames for the part to render");
    }
    return r;
}

}  // namespace dwcli
