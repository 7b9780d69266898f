// The built module as a host sees it: exactly two exported functions, no graphics driver linked in, and
// registration through the real export.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "hostapi/hostapi.h"

namespace {

// Collects the standard output of a shell command. The exit status is dropped and a failed popen
// gives an empty string, so a caller has to check that the text holds something before reading
// meaning into what is absent from it.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

// The test hands over the address of a std::string as plugin data, and the cast relies on getting
// that same pointer back. The name is copied, so it does not depend on the caller's buffer.
PF_Err remember_name(PF_PluginDataPtr ptr, const A_u_char* name, const A_u_char*, const A_u_char*,
                     const A_u_char*, A_long, A_long, A_long, A_long, const A_u_char*) {
    *static_cast<std::string*>(ptr) = reinterpret_cast<const char*>(name);
    return PF_Err_NONE;
}

}  // namespace

TEST(PluginModule, ExportsExactlyTheTwoEntryPoints) {
    // DW_PLUGIN_MODULE is a string literal joined to its neighbours at compile time; the single
    // quotes keep a path with spaces in one piece.
    const std::string listing = run("nm -D --defined-only '" DW_PLUGIN_MODULE "'");
    ASSERT_FALSE(listing.empty());
    std::set<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        fields >> address >> kind >> name;
        if (name.empty()) name = kind;  // undefined-address rows have two columns
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"EffectMain", "PluginDataEntryFunction2"})) << listing;
}

TEST(PluginModule, LinksNoGraphicsDriver) {
    const std::string needed = run("readelf -d '" DW_PLUGIN_MODULE "'");
    // Without this check an empty listing from a failed readelf would satisfy both searches below.
    ASSERT_NE(needed.find("NEEDED"), std::string::npos);
    EXPECT_EQ(needed.find("OpenCL"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libcuda"), std::string::npos) << needed;
}

TEST(PluginModule, RegistersThroughTheExportedFunction) {
    void* module = dlopen(DW_PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto entry = reinterpret_cast<PF_PluginDataEntryFunction2Func>(dlsym(module, "PluginDataEntryFunction2"));
    auto main_fn = reinterpret_cast<PF_EffectMainFunc>(dlsym(module, "EffectMain"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(main_fn, nullptr);
    std::string name;
    EXPECT_EQ(entry(&name, &remember_name, nullptr, "test host", "1"), PF_Err_NONE);
    EXPECT_EQ(name, "Dotwright");
    PF_OutData out{};
    // Global setup gets a null in_data here, so it must succeed without reading it.
    EXPECT_EQ(main_fn(PF_Cmd_GLOBAL_SETUP, nullptr, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(out.out_flags2, 0x0A081409);
    dlclose(module);
}
