// Frame numbers in file names: a run of '#' stands for the frame number, zero-padded to the run's length.
#pragma once

#include <string>

namespace dwcli {

// True when the name holds a run of '#'.
bool has_frame_pattern(const std::string& name);

// Replaces the last run of '#' by the frame number padded with zeros to the run's length (a longer number
// is written whole; a negative one keeps its sign in front of the padding).
std::string expand_frame_pattern(const std::string& name, long frame);

struct FrameRange {
    long first = 0;
    long last = 0;
};

// Parses "A-B" or "A" (0 <= A <= B); throws std::invalid_argument with a sentence naming the text
// otherwise (a reversed range, a negative frame).
FrameRange parse_frame_range(const std::string& text);

// The frames of a sequence that exist on disk: the range from the lowest to the highest frame number of
// the files that match the pattern (the '#' run standing for a number of at least its length, as
// expand_frame_pattern writes them). Throws std::invalid_argument with a sentence naming the pattern when
// no file matches or a frame inside the range is missing.
FrameRange frames_on_disk(const std::string& pattern);

}  // namespace dwcli
