// A small reader of 64-bit PE images (DLLs): export and import names and the resource tree, read from the
// file's bytes without the system's loader, so the module is checked the way a scanner reads it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace dwtest {

struct PeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A resource type or name: a number or a string (stored upper-case, as resource compilers write names).
struct ResourceKey {
    std::optional<std::uint16_t> id;
    std::u16string name;
    static ResourceKey number(std::uint16_t n) { return {n, {}}; }
    static ResourceKey text(const std::u16string& s);
    bool matches(const ResourceKey& entry) const;  // names compare without regard to ASCII case
};

struct PeResource {
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

class PeImage {
  public:
    explicit PeImage(std::vector<std::uint8_t> bytes);  // throws PeError naming what is malformed
    static PeImage read_file(const std::string& path);

    std::uint16_t machine() const { return machine_; }
    std::vector<std::string> export_names() const;        // in the table's (sorted) order
    std::vector<std::string> imported_libraries() const;  // as written in the import table
    // Every language of one resource.
    std::vector<PeResource> resources(const ResourceKey& type, const ResourceKey& name) const;

  private:
    struct Section {
        std::uint32_t va, virtual_size, raw_offset, raw_size;
    };
    struct Directory {
        std::uint32_t rva = 0, size = 0;
    };

    std::size_t offset_of(std::uint32_t rva, std::uint32_t length) const;
    std::uint16_t u16(std::size_t off) const;
    std::uint32_t u32(std::size_t off) const;
    std::string c_string_at_rva(std::uint32_t rva) const;
    // Entries of the resource directory at `dir_off` (offset into the resource section).
    std::vector<std::pair<ResourceKey, std::uint32_t>> resource_entries(std::uint32_t dir_off) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<Section> sections_;
    std::uint16_t machine_ = 0;
    Directory exports_, imports_, resources_;
};

// The version resource (VS_VERSIONINFO) taken apart.
struct VersionInfo {
    std::uint32_t signature = 0;
    std::uint32_t file_version_ms = 0, file_version_ls = 0;
    std::uint32_t product_version_ms = 0, product_version_ls = 0;
    std::uint32_t file_flags_mask = 0, file_flags = 0, file_os = 0, file_type = 0, file_subtype = 0;
    // String table name ("040904b0") -> key -> value, in UTF-8.
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::vector<std::uint16_t> translations;  // language, code page pairs
};
VersionInfo parse_version_info(const std::vector<std::uint8_t>& data);  // throws PeError

std::string utf8_of(const std::u16string& text);

}  // namespace dwtest
