/*
 * Calls the plug-in's exported entry points directly, with a fake host on the other side.
 * Registration goes through PluginDataEntryFunction2 to a callback that copies what it receives,
 * and commands go through EffectMain. The tests compare the return codes and what is left in
 * out_data, including commands that must leave it untouched and C++ exceptions that must come back
 * as error codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "plugin/command_handlers.h"
#include "fake_host.h"

namespace {

// One object is both the opaque pointer given to the entry function and the place where the
// callback stores what it got. The answer field is what the callback returns.
struct Registration {
    int calls = 0;
    void* ptr = nullptr;
    std::string name, match_name, category, entry, url;
    A_long kind = 0, major = 0, minor = 0, reserved = 0;
    PF_Err answer = PF_Err_NONE;
};

PF_Err record_registration(PF_PluginDataPtr inPtr, const A_u_char* name, const A_u_char* match,
                           const A_u_char* category, const A_u_char* entry, A_long kind, A_long major,
                           A_long minor, A_long reserved, const A_u_char* url) {
    // This cast is valid only because the entry function hands the pointer on unchanged.
    auto* r = static_cast<Registration*>(inPtr);
    ++r->calls;
    r->ptr = inPtr;
    // The texts are copied, so the test does not rely on the pointers staying valid after the
    // call.
    r->name = reinterpret_cast<const char*>(name);
    r->match_name = reinterpret_cast<const char*>(match);
    r->category = reinterpret_cast<const char*>(category);
    r->entry = reinterpret_cast<const char*>(entry);
    r->url = reinterpret_cast<const char*>(url);
    r->kind = kind;
    r->major = major;
    r->minor = minor;
    r->reserved = reserved;
    return r->answer;
}

// The text is complete only while it fits in 2047 characters; a longer one would be cut here too.
std::string full_about_text() {
    char buffer[2048];
    dw::plugin::WriteAboutText(buffer, sizeof buffer);
    return buffer;
}

}  // namespace

TEST(Registration, ReportsIdentityOnceAndPassesTheCallbackResultOn) {
    Registration r;
    EXPECT_EQ(PluginDataEntryFunction2(&r, &record_registration, nullptr, "host", "1.0"), PF_Err_NONE);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.ptr, &r);
    EXPECT_EQ(r.name, "Dotwright");
    EXPECT_EQ(r.match_name, "DWRT Dotwright");
    EXPECT_EQ(r.category, "Stylize");
    EXPECT_EQ(r.entry, "EffectMain");
    EXPECT_EQ(r.kind, 0x65464B54);
    EXPECT_EQ(r.major, 13);
    EXPECT_EQ(r.minor, 28);
    EXPECT_EQ(r.reserved, 8);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.url.rfind("https://", 0), 0u);

    // A second record whose callback refuses, to show that its error code is returned as it is.
    Registration refused;
    refused.answer = PF_Err_BAD_CALLBACK_PARAM;
    EXPECT_EQ(PluginDataEntryFunction2(&refused, &record_registration, nullptr, nullptr, nullptr),
              PF_Err_BAD_CALLBACK_PARAM);
    // A null callback has its own error code, distinct from one returned by the callback.
    EXPECT_EQ(PluginDataEntryFunction2(&r, nullptr, nullptr, nullptr, nullptr), PF_Err_INVALID_CALLBACK);
}

TEST(Dispatch, GlobalSetupDeclaresVersionAndFlags) {
    dwtest::FakeHost host;
    EXPECT_EQ(EffectMain(PF_Cmd_GLOBAL_SETUP, &host.in_data, &host.out_data, nullptr, nullptr, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(host.out_data.my_version, 527873u);
    // The flags are compared as whole numbers, so an extra bit fails just as a missing one does.
    EXPECT_EQ(host.out_data.out_flags, 0x06008004);
    EXPECT_EQ(host.out_data.out_flags2, 0x0A081409);
    EXPECT_EQ(host.out_data.global_data, nullptr);
}

TEST(Dispatch, CommandsWithoutHandlerTouchNothing) {
    dwtest::FakeHost host;
    for (PF_Cmd cmd : std::initializer_list<PF_Cmd>{
             PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_SEQUENCE_SETUP, PF_Cmd_SEQUENCE_RESETUP, PF_Cmd_SEQUENCE_FLATTEN,
             PF_Cmd_SEQUENCE_SETDOWN, PF_Cmd_DO_DIALOG, PF_Cmd_FRAME_SETUP, PF_Cmd_RENDER,
             PF_Cmd_FRAME_SETDOWN, PF_Cmd_AUDIO_RENDER, PF_Cmd_ARBITRARY_CALLBACK,
             PF_Cmd_GET_FLATTENED_SEQUENCE_DATA, 34, 99, 100000, -1}) {
        PF_OutData out;
        // Filled with a nonzero pattern so that even a write of zeros shows up in the comparison.
        std::memset(&out, 0x5A, sizeof out);
        PF_OutData before = out;
        // The extra pointer is not null but points nowhere usable, so a command that read through
        // it would most likely crash.
        EXPECT_EQ(EffectMain(cmd, &host.in_data, &out, nullptr, nullptr, reinterpret_cast<void*>(0x1)),
                  PF_Err_NONE)
            << cmd;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << "command " << cmd << " wrote to out_data";
    }
    // None of these counts can be negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(host.checkouts + host.abort_calls + static_cast<int>(host.added.size()), 0);
}

TEST(Dispatch, AboutWritesTheTextCarriageReturnSeparated) {
    dwtest::FakeHost host;
    ASSERT_EQ(EffectMain(PF_Cmd_ABOUT, &host.in_data, &host.out_data, nullptr, nullptr, nullptr),
              PF_Err_NONE);
    const std::string text = host.out_data.return_msg;
    // The message holds at most 255 characters before its terminator, so it is compared with that
    // much of the full text. A shorter text is compared whole.
    EXPECT_EQ(text, full_about_text().substr(0, 255));
    EXPECT_EQ(text.rfind(
                  "Dotwright v1.0.1\rGPU halftone with 24 patterns, mask-driven edge knockouts, edge-element "
                  "controls and colour presets.\rCreated by Orrelcode\rhttps://",
                  0),
              0u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(Dispatch, AboutTextIsCutToTheBufferAndTerminated) {
    const std::string full = full_about_text();
    for (size_t size : {1u, 2u, 17u, 40u, 256u}) {
        // The eight extra characters are guards that show any write past the given size.
        std::string buffer(size + 8, '#');
        dw::plugin::WriteAboutText(buffer.data(), size);
        // One byte is reserved for the terminator: size 17 keeps 16 characters and puts the NUL at
        // index 16, while size 1 leaves only the NUL.
        const size_t kept = std::min(size - 1, full.size());
        EXPECT_EQ(buffer.substr(0, kept), full.substr(0, kept)) << size;
        EXPECT_EQ(buffer[kept], '\0') << size;
        EXPECT_EQ(buffer.substr(size), std::string(8, '#')) << "wrote past " << size;
    }
}

TEST(Dispatch, ExceptionsBecomeHostErrorCodes) {
    struct Case {
        const char* what;
        std::function<PF_Err(const PF_ParamDef&)> add;
        PF_Err expected;
    } cases[] = {
        {"bad_alloc", [](const PF_ParamDef&) -> PF_Err { throw std::bad_alloc(); }, PF_Err_OUT_OF_MEMORY},
        {"runtime_error", [](const PF_ParamDef&) -> PF_Err { throw std::runtime_error("x"); },
         PF_Err_INTERNAL_STRUCT_DAMAGED},
        {"int", [](const PF_ParamDef&) -> PF_Err { throw 7; }, PF_Err_INTERNAL_STRUCT_DAMAGED},
    };
    // The last case throws an int, which does not derive from std::exception, so a handler for
    // that class alone would let it through.
    for (auto& c : cases) {
        dwtest::FakeHost host;
        int seen = 0;
        // Throw in the middle of the table, not at its first entry.
        host.on_add = [&](const PF_ParamDef& def) {
            if (++seen == 20) return c.add(def);
            // The conversion gives both returns the type PF_Err; the lambda's return type is
            // deduced, and differing types would not compile.
            return PF_Err(PF_Err_NONE);
        };
        EXPECT_EQ(EffectMain(PF_Cmd_PARAMS_SETUP, &host.in_data, &host.out_data, nullptr, nullptr, nullptr),
                  c.expected)
            << c.what;
        // The 20th call throws, so 19 parameters came before it and none may follow.
        EXPECT_EQ(host.added.size(), 19u) << c.what;
        // The count stays 0, so the host is not told of a table that was only partly added.
        EXPECT_EQ(host.out_data.num_params, 0) << c.what;
    }
}
