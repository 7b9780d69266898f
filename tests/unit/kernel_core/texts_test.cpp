// The embedded renderer texts: complete, self-contained, and the tables in force.
#include <gtest/gtest.h>

#include <string>

#include "kernel/DotwrightKernel.h"
#include "kernel/generated/kernel_texts.h"

#if !defined(DW_HAS_XFER)
#error "the renderer must carry its transfer table by default"
#endif

namespace {

// Each search resumes one character past the last hit, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(OpenClText, EveryLocalHeaderInlinedOnceInOrder) {
    std::string text = dw_opencl_text();
    EXPECT_EQ(text.find("#include \""), std::string::npos) << "a local include was left in the text";
    const char* order[] = {"DotwrightKernel.h", "DotwrightTypes.h", "dw_base.h",     "dw_math.h",
                           "dw_tables.h",       "dw_luts.h",        "dw_xfer_lut.h", "dw_tone.h",
                           "dw_shapes.h",       "dw_dots.h",        "dw_lines.h",    "dw_noise.h",
                           "dw_voronoi.h",      "dw_mask.h",        "dw_compose.h",  "dw_entry.cl"};
    size_t last = 0;
    for (const char* name : order) {
        // Matching the whole banner keeps a name that merely appears in a comment or in code from
        // counting as an inlined header.
        std::string marker = std::string("/* ---- ") + name + " ---- */";
        EXPECT_EQ(count(text, marker), 1u) << name;
        size_t at = text.find(marker);
        EXPECT_GE(at, last) << name << " out of order";
        // A missing marker gives npos, the largest size_t, which passes the order check above;
        // storing it in last would make every later header fail as out of order.
        if (at != std::string::npos) last = at;
    }
    // The opening parenthesis ends the name, so a longer one such as dw_tone_area_px cannot match.
    EXPECT_NE(text.find("__kernel void dw_tone_area("), std::string::npos);
    EXPECT_NE(text.find("__kernel void dw_tone_blur("), std::string::npos);
    // Joined again from the same pieces every time.
    EXPECT_EQ(dw_opencl_text(), text);
}

}  // namespace
