// The built Dotwright.aex as the host finds it on Windows: its exports, the libraries it needs, the
// property list and the version block. The resources are taken out of the file's bytes by our own reader
// and compared value by value, then with what the system's resource functions return and with what the
// module itself answers at registration and global setup.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "host/dotwright_host.h"
#include "pe_image.h"

using dwtest::PeImage;
using dwtest::ResourceKey;

namespace {

const std::string kModule = DW_PLUGIN_MODULE;

// Widens byte by byte, which is right for ASCII alone. LoadLibraryExW needs backslashes in a path,
// hence the replacement; library names and version keys without slashes pass through merely
// widened.
std::wstring windows_path(const std::string& utf8) {
    std::wstring w(utf8.begin(), utf8.end());  // the build's paths are ASCII
    std::replace(w.begin(), w.end(), L'/', L'\\');
    return w;
}

// The array reference accepts exactly four characters and their terminator, checked at compile
// time. The first character lands in the top byte, so "eFKT" gives 0x65464B54; going through
// uint8_t keeps a negative char from spreading its sign bits.
std::uint32_t fourcc(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// Assembled from single bytes because the fields sit at unaligned offsets such as 2 and 6. A read
// past the end throws from at() instead of returning stray memory.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b.at(at)) | (std::uint32_t(b.at(at + 1)) << 8) |
           (std::uint32_t(b.at(at + 2)) << 16) | (std::uint32_t(b.at(at + 3)) << 24);
}

struct Property {
    std::uint32_t vendor = 0, key = 0, id = 0, length = 0;
    std::vector<std::uint8_t> data;     // without padding
    std::vector<std::uint8_t> padding;  // up to the next four-byte boundary
};

struct PropertyList {
    std::uint16_t reserved = 0;
    std::uint32_t version = 0, count = 0;
    std::vector<Property> properties;
    std::size_t unread = 0;  // bytes after the last property
};

// Layout: a 2-byte word, a 4-byte version and a 4-byte count, so properties start at offset 10,
// each with a 16-byte header. Damaged data ends the loop early and leaves fewer properties than
// count; fewer than 10 bytes throw.
PropertyList parse_property_list(const std::vector<std::uint8_t>& b) {
    PropertyList list;
    list.reserved = std::uint16_t(b.at(0) | (b.at(1) << 8));
    list.version = le32(b, 2);
    list.count = le32(b, 6);
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < list.count && at + 16 <= b.size(); ++i) {
        Property p;
        p.vendor = le32(b, at);
        p.key = le32(b, at + 4);
        p.id = le32(b, at + 8);
        p.length = le32(b, at + 12);
        at += 16;
        // The loop condition keeps at within the buffer, so the subtraction cannot wrap. Comparing
        // this way also avoids adding an unchecked length to at.
        if (p.length > b.size() - at) break;
        p.data.assign(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + p.length));
        // Rounds up to a multiple of four: 10 becomes 12, and 12 stays 12. The rounding uses the
        // length, not the offset in the buffer, since the first property already starts at 10.
        const std::size_t padded = (p.length + 3) & ~std::size_t(3);
        if (padded > b.size() - at) break;
        p.padding.assign(b.begin() + std::ptrdiff_t(at + p.length), b.begin() + std::ptrdiff_t(at + padded));
        at += padded;
        list.properties.push_back(std::move(p));
    }
    // After an early break, at already stands behind the header of the rejected property, so its
    // data counts as unread but its header does not.
    list.unread = b.size() - std::min(at, b.size());
    return list;
}

// One length byte and no terminator, so s must not exceed 255 characters. "Dotwright" becomes 9
// and its nine letters, 10 bytes that the list pads to 12.
std::vector<std::uint8_t> length_prefixed(const std::string& s) {
    std::vector<std::uint8_t> v(1, std::uint8_t(s.size()));
    for (char c : s) v.push_back(std::uint8_t(c));
    return v;
}
std::vector<std::uint8_t> zero_terminated(const std::string& s) {
    std::vector<std::uint8_t> v;
    for (char c : s) v.push_back(std::uint8_t(c));
    v.push_back(0);
    return v;
}
// Low byte first, the inverse of le32. The code "eFKT" therefore lies in the file as the bytes
// "TKFe".
std::vector<std::uint8_t> word(std::uint32_t value) {
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
            std::uint8_t(value >> 24)};
}

struct ExpectedProperty {
    const char* key;
    std::vector<std::uint8_t> data;
};

// The host's property list of this effect, in order.
const std::vector<ExpectedProperty>& expected_properties() {
    // Version pairs carry the major number in the high half: (13 << 16) | 28 is 0x000D001C.
    // Entries are compared by position, so their order matters, and adding one means changing the
    // count of 13 in the tests too.
    static const std::vector<ExpectedProperty> table = {
        {"kind", word(fourcc("eFKT"))},
        {"name", length_prefixed("Dotwright")},
        {"catg", length_prefixed("Stylize")},
        {"8664", zero_terminated("EffectMain")},
        {"ePVR", word((2u << 16) | 0u)},
        {"eSVR", word((13u << 16) | 28u)},
        {"eVER", word(527873u)},
        {"eINF", word(0)},
        {"eGLO", word(0x06008004u)},
        {"eGL2", word(0x0A081409u)},
        {"eMNA", length_prefixed("DWRT Dotwright")},
        {"aeFL", word(0)},
        {"eURL", zero_terminated("https://orrelcode.com/dotwright")},
    };
    return table;
}

// The inverse of fourcc: the top byte becomes the first character.
std::string key_text(std::uint32_t key) {
    return {char(key >> 24), char(key >> 16), char(key >> 8), char(key)};
}

// Returns an empty vector after recording a failure unless exactly one language exists. A wrong
// language is also recorded, but the data is still returned so that later checks can run.
std::vector<std::uint8_t> only_resource(const PeImage& image, const ResourceKey& type,
                                        const ResourceKey& name, std::uint16_t language) {
    const auto found = image.resources(type, name);
    if (found.size() != 1) {
        ADD_FAILURE() << "expected exactly one language of the resource, found " << found.size();
        return {};
    }
    EXPECT_EQ(found[0].language, language);
    return found[0].data;
}

class WindowsModule : public ::testing::Test {
  protected:
    // The file is read and parsed once for the whole suite; the tests share this image and leave
    // it unchanged. The suite owns it until TearDownTestSuite.
    static void SetUpTestSuite() { image_ = new PeImage(PeImage::read_file(kModule)); }
    static void TearDownTestSuite() {
        delete image_;
        image_ = nullptr;
    }
    static std::vector<std::uint8_t> property_bytes() {
        return only_resource(*image_, ResourceKey::text(u"PiPL"), ResourceKey::number(16000), 0x0409);
    }
    // Type 16 is RT_VERSION, and 0x0409 is US English.
    static std::vector<std::uint8_t> version_bytes() {
        return only_resource(*image_, ResourceKey::number(16), ResourceKey::number(1), 0x0409);
    }
    static PeImage* image_;
};
PeImage* WindowsModule::image_ = nullptr;

TEST_F(WindowsModule, ExportsExactlyTheTwoEntryPoints) {
    // 0x8664 is the machine code for x64.
    EXPECT_EQ(image_->machine(), 0x8664);
    EXPECT_EQ(image_->export_names(), (std::vector<std::string>{"EffectMain", "PluginDataEntryFunction2"}));
}

TEST_F(WindowsModule, NeedsNothingButTheSystemsOwnLibraries) {
    // A compiler runtime left as a DLL (libstdc++, libgcc, winpthread) is missing on a user's machine.
    wchar_t system_dir[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system_dir, MAX_PATH), 0u);
    const auto imports = image_->imported_libraries();
    ASSERT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        // An import counts as a system library if a file of its name exists in the system folder.
        const std::wstring path = std::wstring(system_dir) + L"\\" + windows_path(name);
        EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES)
            << name << " is not a system library";
    }
}

TEST_F(WindowsModule, PropertyListHoldsTheThirteenPropertiesInOrder) {
    const auto bytes = property_bytes();
    ASSERT_FALSE(bytes.empty());
    const PropertyList list = parse_property_list(bytes);
    EXPECT_EQ(list.reserved, 1);
    EXPECT_EQ(list.version, 0u);
    ASSERT_EQ(list.count, 13u);
    // The count is what the list claims and the size is what could be parsed. This assertion also
    // protects the indexing in the loop below.
    ASSERT_EQ(list.properties.size(), 13u) << "the list is shorter than its count says";
    EXPECT_EQ(list.unread, 0u) << "bytes after the last property";
    const auto& expected = expected_properties();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Property& p = list.properties[i];
        SCOPED_TRACE("property " + std::to_string(i + 1) + " '" + expected[i].key + "'");
        EXPECT_EQ(key_text(p.vendor), "8BIM");
        EXPECT_EQ(key_text(p.key), expected[i].key);
        EXPECT_EQ(p.id, 0u);
        EXPECT_EQ(p.length, expected[i].data.size());
        EXPECT_EQ(p.data, expected[i].data);
        EXPECT_TRUE(std::all_of(p.padding.begin(), p.padding.end(), [](std::uint8_t c) { return c == 0; }));
    }
}

TEST_F(WindowsModule, PropertyListAgreesWithRegistrationAndGlobalSetup) {
    const PropertyList list = parse_property_list(property_bytes());
    ASSERT_EQ(list.properties.size(), 13u);
    auto data = [&](const char* key) {
        for (const Property& p : list.properties)
            if (key_text(p.key) == key) return p.data;
        ADD_FAILURE() << "no property " << key;
        // Four zero bytes let le32 carry on after a missing key, so the remaining comparisons
        // still run; the test has already failed.
        return std::vector<std::uint8_t>(4, 0);
    };
    auto text = [&](const char* key) {
        const auto d = data(key);
        if (d.empty()) return std::string();
        // These two keys end in a zero byte, which is cut off; the other text keys lose their
        // leading length byte instead.
        const bool zero_terminated = std::string(key) == "8664" || std::string(key) == "eURL";
        return zero_terminated ? std::string(d.begin(), d.end() - 1) : std::string(d.begin() + 1, d.end());
    };

    dwhost::Host host = dwhost::Host::load(kModule);
    const dwhost::Registration& reg = host.registration();
    EXPECT_EQ(reg.kind, le32(data("kind"), 0));
    EXPECT_EQ(reg.name, text("name"));
    EXPECT_EQ(reg.category, text("catg"));
    EXPECT_EQ(reg.entry_point, text("8664"));
    EXPECT_EQ(reg.match_name, text("eMNA"));
    EXPECT_EQ(reg.support_url, text("eURL"));
    // 0x000D001C splits into 13 in the high half and 28 in the low half.
    EXPECT_EQ(std::uint32_t(reg.api_version), le32(data("eSVR"), 0) >> 16);
    EXPECT_EQ(std::uint32_t(reg.api_subversion), le32(data("eSVR"), 0) & 0xFFFF);
    EXPECT_EQ(reg.reserved_info, 8);  // the resource's reserved word stays 0
    EXPECT_EQ(host.global_info().version, le32(data("eVER"), 0));
    EXPECT_EQ(host.global_info().out_flags, le32(data("eGLO"), 0));
    EXPECT_EQ(host.global_info().out_flags2, le32(data("eGL2"), 0));
}

TEST_F(WindowsModule, VersionResourceNamesTheProduct) {
    const auto bytes = version_bytes();
    ASSERT_FALSE(bytes.empty());
    const dwtest::VersionInfo v = dwtest::parse_version_info(bytes);
    EXPECT_EQ(v.signature, 0xFEEF04BDu);
    EXPECT_EQ(v.file_version_ms, (1u << 16) | 0u);
    EXPECT_EQ(v.file_version_ls, (1u << 16) | 1u);
    EXPECT_EQ(v.product_version_ms, (1u << 16) | 0u);
    EXPECT_EQ(v.product_version_ls, (1u << 16) | 1u);
    // Only bits set in the mask are meaningful, so the others are ignored.
    EXPECT_EQ(v.file_flags & v.file_flags_mask, 0u);
    // 0x40004 is VOS_NT_WINDOWS32, and the file type 2 below is VFT_DLL.
    EXPECT_EQ(v.file_os, 0x40004u);
    EXPECT_EQ(v.file_type, 2u);
    // Language 0x0409 and code page 0x04B0 (Unicode), joined as hex digits, form the string
    // table's key "040904b0".
    EXPECT_EQ(v.translations, (std::vector<std::uint16_t>{0x0409, 0x04B0}));
    ASSERT_EQ(v.strings.size(), 1u);
    ASSERT_EQ(v.strings.count("040904b0"), 1u);
    const std::map<std::string, std::string> expected = {
        {"CompanyName", "Orrelcode"},
        {"FileDescription", "Dotwright - After Effects plug-in by Orrelcode"},
        {"FileVersion", "1.0.1"},
        {"ProductVersion", "1.0.1"},
        {"InternalName", "Dotwright"},
        {"ProductName", "Dotwright"},
        {"OriginalFilename", "Dotwright.aex"},
        {"Comments", "https://orrelcode.com/dotwright"},
        {"LegalCopyright", "Copyright (c) 2025 Orrelcode. All rights reserved."},
    };
    // Whole maps are compared, so an extra string fails just as a missing or changed one does.
    EXPECT_EQ(v.strings.at("040904b0"), expected);
}

TEST_F(WindowsModule, SystemResourceFunctionsFindTheSameResources) {
    // The host looks the list up by its type name as written in its own code ("PiPL").
    const std::wstring path = windows_path(kModule);
    // Mapped as data: the module's code does not run and its imports are not loaded, yet the
    // resource functions accept the handle.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr) << GetLastError();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(16000), L"PiPL");
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = LoadResource(module, found);
    ASSERT_NE(loaded, nullptr);
    const auto* first = static_cast<const std::uint8_t*>(LockResource(loaded));
    // LockResource points into the mapped module, so the bytes are copied before FreeLibrary
    // unmaps it.
    const std::vector<std::uint8_t> by_system(first, first + SizeofResource(module, found));
    EXPECT_EQ(by_system, property_bytes());
    FreeLibrary(module);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    // Kept in a named variable because the loop refers into its map; the map inside a temporary
    // would be gone before the first pass.
    const dwtest::VersionInfo ours = dwtest::parse_version_info(version_bytes());
    for (const auto& [key, value] : ours.strings.at("040904b0")) {
        const std::wstring query = L"\\StringFileInfo\\040904b0\\" + windows_path(key);
        // VerQueryValueW sets this to an address inside block, so block must outlive its use.
        wchar_t* text = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&text), &length))
            << key;
        // wcslen stops before the terminator, which the returned length includes. wchar_t has 16
        // bits on Windows, so the units copy straight into a u16string.
        EXPECT_EQ(dwtest::utf8_of(std::u16string(text, text + std::wcslen(text))), value) << key;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    // The root path "\" selects the fixed block with the binary version numbers.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
    EXPECT_EQ(fixed->dwFileVersionMS, ours.file_version_ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ours.file_version_ls);
}

}  // namespace
