// Edits the studio makes to its session beyond setting one value: the controls' values at a moment with
// their keyframes, keyframe editing, snapshots of every control for undo and reset, masks carried onto
// another image, and the project kept a sequence when it was one.
#pragma once

#include "frontend/json_file.h"
#include "frontend/project.h"
#include "frontend/raster.h"

#include "host/dotwright_host.h"

#include <string>
#include <vector>

namespace dwstudio {

// Keys closer than this to a time are the key at that time (the page's times are whole frames, held as
// doubles).
double key_tolerance(double fps);

// The parameter listing the page shows: every control's value at `seconds`, the times of its keyframes
// when it has any, and the panel size of a control the effect draws itself.
dwcli::Json controls_at(const dwhost::Host& host, double seconds);

enum class KeyEdit {
    Add,      // a keyframe at the time holding the value there (turns animation on)
    Remove,   // the keyframe at the time; with none left the value there stays as a constant
    Stop,     // animation off: every keyframe goes, the value at the time stays
};

// One keyframe edit of parameter `index` at `seconds`; returns a sentence saying what changed. Throws
// dwcli::CliError when there is nothing to do (no keyframe there to remove, a control without a value).
std::string edit_keyframes(dwhost::Host& host, int index, KeyEdit edit, double seconds, double fps);

// What a user's change at `seconds` did to the keyframes of `index`, given its keyframe count before:
// a sentence when it added or changed a keyframe, empty when the control is not animated.
std::string keyframe_note(const dwhost::Host& host, int index, std::size_t keys_before, double seconds);

// Every control's values (constants and keyframes), as the host holds them.
struct ControlValues {
    std::vector<dwhost::ParamTrack> tracks;  // by parameter index
    bool operator==(const ControlValues&) const;
};
ControlValues control_values(const dwhost::Host& host);
// Whether `to` can take `values` by setting them: a point back at its default, which follows the layer's
// size, is no value a host can be given; only a freshly loaded host holds it.
bool takes_values(const dwhost::Host& to, const ControlValues& values);
// Sets every control of `to` that holds a value to `values` (a point's layer-following default is left as
// the host has it; see takes_values).
void put_values(dwhost::Host& to, const ControlValues& values);

// Masks drawn on a layer of one size, placed on a layer of another: positions and tangents scaled.
std::vector<dwhost::Mask> masks_scaled(std::vector<dwhost::Mask> masks, double sx, double sy);

// A recorded project of a sequence job made a sequence again: its frame range instead of the one time and
// its frame-numbered output, named from the project's folder as the project named it. Other jobs are left
// as they are; returns whether it was a sequence.
bool keep_sequence(dwcli::Json& project, const dwcli::RenderJob& job);

// A control the effect draws itself (the header), at `scale` display pixels per panel pixel.
dwcli::Raster control_art(dwhost::Host& host, int index, double scale);

}  // namespace dwstudio
