/*
 * Reads a 64-bit Windows module straight from its bytes, without any system call for modules or
 * resources, and reports its exports, imports, resources and version block. The constructor checks
 * the headers and notes the section table and three data directories; the queries then turn image
 * addresses into file offsets through offset_of. Reads of header and table fields go through
 * Reader, which throws PeError when data is too short. The bytes that resources() returns for a
 * version resource can be given to parse_version_info, which walks them as a tree of nested nodes.
 */
#include "pe_image.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace dwtest {

namespace {

// Folds ASCII letters only; other letters keep their case and have to match exactly.
char16_t upper_ascii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

std::u16string upper(std::u16string s) {
    for (char16_t& c : s) c = upper_ascii(c);
    return s;
}

// Little-endian reads from a byte vector, every one bounds-checked.
struct Reader {
    // Only a reference is held, so the vector must outlive the reader.
    const std::vector<std::uint8_t>& b;
    void need(std::size_t off, std::size_t n) const {
        // Written as two comparisons so that a huge offset from a damaged file cannot wrap a sum.
        // With ten bytes, offset 8 and length 4, only 2 are left and the read is refused.
        if (off > b.size() || n > b.size() - off) throw PeError("read past the end of the data");
    }
    std::uint16_t u16(std::size_t off) const {
        need(off, 2);
        return std::uint16_t(b[off] | (b[off + 1] << 8));
    }
    std::uint32_t u32(std::size_t off) const {
        need(off, 4);
        return std::uint32_t(b[off]) | (std::uint32_t(b[off + 1]) << 8) | (std::uint32_t(b[off + 2]) << 16) |
               (std::uint32_t(b[off + 3]) << 24);
    }
};

}  // namespace

// A surrogate without its partner is not rejected; it goes through the three-byte branch like any
// other unit.
std::string utf8_of(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // second unit is then skipped so that it is not encoded again.
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Two bytes carry 5 + 6 bits: U+00A9 becomes C2 A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

ResourceKey ResourceKey::text(const std::u16string& s) {
    return {std::nullopt, upper(s)};
}

bool ResourceKey::matches(const ResourceKey& entry) const {
    // If either side has a number, both must have the same one, so the number 16 does not match a
    // resource named "16".
    if (id || entry.id) return id == entry.id;
    return upper(name) == upper(entry.name);
}

PeImage PeImage::read_file(const std::string& path) {
    // Binary mode matters on Windows, where text mode would change line ends and so shift every
    // offset after them.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PeError("cannot open " + path);
    return PeImage(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

std::uint16_t PeImage::u16(std::size_t off) const {
    return Reader{bytes_}.u16(off);
}
std::uint32_t PeImage::u32(std::size_t off) const {
    return Reader{bytes_}.u32(off);
}

PeImage::PeImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    // The 64 bytes of the MZ header include the offset of the PE header at 0x3C, which is read
    // next.
    if (bytes_.size() < 64 || bytes_[0] != 'M' || bytes_[1] != 'Z') throw PeError("no MZ header");
    const std::size_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550) throw PeError("no PE signature");
    const std::size_t coff = pe + 4;
    machine_ = u16(coff);
    const std::uint16_t section_count = u16(coff + 2);
    const std::uint16_t optional_size = u16(coff + 16);
    const std::size_t opt = coff + 20;
    // The offsets 108 and 112 below hold for PE32+ only; a 32-bit image has these fields 16 bytes
    // earlier.
    if (u16(opt) != 0x20B) throw PeError("not a PE32+ (64-bit) image");
    const std::uint32_t dir_count = u32(opt + 108);
    auto directory = [&](std::uint32_t index) {
        Directory d;
        // An entry counts only if the directory count includes it and it fits in the optional
        // header: index 2 needs 112 + 8 * 3 = 136 bytes. Otherwise nothing is read for it.
        if (index < dir_count && 112 + 8 * (index + 1) <= optional_size) {
            d.rva = u32(opt + 112 + 8 * index);
            d.size = u32(opt + 116 + 8 * index);
        }
        return d;
    };
    exports_ = directory(0);
    imports_ = directory(1);
    resources_ = directory(2);
    // The section table follows the optional header, whose size is taken from the file and not
    // assumed.
    const std::size_t table = opt + optional_size;
    for (std::uint16_t i = 0; i < section_count; ++i) {
        const std::size_t s = table + 40 * std::size_t(i);
        // The file stores these in another order: virtual size before address, and raw size before
        // raw offset.
        sections_.push_back({u32(s + 12), u32(s + 8), u32(s + 20), u32(s + 16)});
    }
}

// Turns an image address into a file offset. In a section at address 0x1000 whose raw data starts
// at 0x400, address 0x1010 gives 0x410. The whole length must lie in that one section, and an
// address outside the sections throws.
std::size_t PeImage::offset_of(std::uint32_t rva, std::uint32_t length) const {
    for (const Section& s : sections_) {
        // Either size can be the larger: raw data is padded to the file alignment, and a section
        // can have a zero-filled tail that exists only in memory.
        const std::uint32_t span = std::max(s.virtual_size, s.raw_size);
        if (rva >= s.va && rva - s.va < span) {
            const std::uint32_t within = rva - s.va;
            // Refuses bytes from that tail, since the file does not hold them. The sum is made in
            // 64 bits so that a large length cannot wrap.
            if (std::uint64_t(within) + length > s.raw_size) throw PeError("data runs past its section");
            const std::size_t off = std::size_t(s.raw_offset) + within;
            // The section header itself may point beyond the end of the file.
            Reader{bytes_}.need(off, length);
            return off;
        }
    }
    throw PeError("address " + std::to_string(rva) + " is in no section");
}

std::string PeImage::c_string_at_rva(std::uint32_t rva) const {
    // Only the first byte is checked against its section; after that the end of the file bounds
    // the search for the terminator.
    std::size_t off = offset_of(rva, 1);
    std::string s;
    while (off < bytes_.size() && bytes_[off] != 0) s += char(bytes_[off++]);
    if (off >= bytes_.size()) throw PeError("unterminated name");
    return s;
}

std::vector<std::string> PeImage::export_names() const {
    std::vector<std::string> names;
    if (exports_.rva == 0) return names;
    const std::size_t dir = offset_of(exports_.rva, 40);
    // This is the count of names, so functions exported by ordinal alone are not listed.
    const std::uint32_t count = u32(dir + 24);
    const std::uint32_t name_table = u32(dir + 32);
    for (std::uint32_t i = 0; i < count; ++i)
        names.push_back(c_string_at_rva(u32(offset_of(name_table + 4 * i, 4))));
    return names;
}

std::vector<std::string> PeImage::imported_libraries() const {
    std::vector<std::string> names;
    if (imports_.rva == 0) return names;
    // The table has no count; an empty descriptor of 20 bytes ends it. If that is missing, the
    // walk goes on until a read throws. Libraries that are loaded on delay have a directory of
    // their own and do not appear here.
    for (std::uint32_t i = 0;; ++i) {
        const std::size_t d = offset_of(imports_.rva + 20 * i, 20);
        if (u32(d) == 0 && u32(d + 12) == 0 && u32(d + 16) == 0) break;
        names.push_back(c_string_at_rva(u32(d + 12)));
    }
    return names;
}

// The offset counts from the start of the resource data and is not an image address. The links are
// returned with their top bit intact, because the caller needs it to tell a subdirectory from a
// data entry.
std::vector<std::pair<ResourceKey, std::uint32_t>> PeImage::resource_entries(std::uint32_t dir_off) const {
    const std::size_t base = offset_of(resources_.rva, resources_.size);
    // Passing this check also proves that the resource data has at least 16 bytes, so the
    // subtractions of 2 below and of 16 in resources() cannot wrap.
    if (dir_off > resources_.size || resources_.size - dir_off < 16) throw PeError("bad resource directory");
    const std::size_t dir = base + dir_off;
    // Entries with names come first, then those with numbers; both kinds are eight bytes long and
    // are read by the same loop.
    const std::size_t count = std::size_t(u16(dir + 12)) + u16(dir + 14);
    if ((resources_.size - dir_off - 16) / 8 < count) throw PeError("resource directory runs past its end");
    std::vector<std::pair<ResourceKey, std::uint32_t>> entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = dir + 16 + 8 * i;
        const std::uint32_t name = u32(e);
        ResourceKey key;
        // With the top bit set, the rest is the offset of a name: a 16-bit count followed by that
        // many UTF-16 units, with no terminator.
        if (name & 0x80000000u) {
            const std::uint32_t at = name & 0x7FFFFFFFu;
            if (at > resources_.size - 2) throw PeError("resource name out of range");
            const std::uint16_t length = u16(base + at);
            if ((resources_.size - at - 2) / 2 < length) throw PeError("resource name runs past its end");
            for (std::uint16_t k = 0; k < length; ++k) key.name += char16_t(u16(base + at + 2 + 2 * k));
        } else {
            key.id = std::uint16_t(name);
        }
        entries.emplace_back(key, u32(e + 4));
    }
    return entries;
}

// Walks the three levels of type, name and language and returns one result for each language of a
// matching resource. No match, or a module without resources, gives an empty vector.
std::vector<PeResource> PeImage::resources(const ResourceKey& type, const ResourceKey& name) const {
    std::vector<PeResource> found;
    if (resources_.rva == 0) return found;
    auto subdirectory = [](std::uint32_t link) {
        if (!(link & 0x80000000u)) throw PeError("resource tree is not three levels deep");
        return link & 0x7FFFFFFFu;
    };
    for (const auto& [type_key, type_link] : resource_entries(0)) {
        if (!type.matches(type_key)) continue;
        for (const auto& [name_key, name_link] : resource_entries(subdirectory(type_link))) {
            if (!name.matches(name_key)) continue;
            for (const auto& [lang_key, data_link] : resource_entries(subdirectory(name_link))) {
                if (data_link & 0x80000000u) throw PeError("resource tree is deeper than three levels");
                if (data_link > resources_.size - 16) throw PeError("resource data entry out of range");
                const std::size_t entry = offset_of(resources_.rva, resources_.size) + data_link;
                // Unlike the links above it in the tree, this is an image address and has to go
                // through offset_of again.
                const std::uint32_t rva = u32(entry), size = u32(entry + 4);
                const std::size_t at = offset_of(rva, size);
                PeResource r;
                r.language = lang_key.id.value_or(0);
                r.data.assign(bytes_.begin() + std::ptrdiff_t(at),
                              bytes_.begin() + std::ptrdiff_t(at + size));
                found.push_back(std::move(r));
            }
        }
    }
    return found;
}

namespace {

// One node of the version tree: length, value length, type, key, value, children (all 4-byte aligned
// from the start of the resource).
struct VersionNode {
    std::u16string key;
    std::uint16_t type = 0;
    // Always in bytes, although the file counts text values in characters; read_node converts.
    std::size_t value_at = 0, value_bytes = 0;
    // The end does not include the padding before the next sibling.
    std::size_t children_at = 0, end = 0;
};

// Offsets such as 5 and 8 both give 8. They must count from the start of the resource, as
// alignment does.
std::size_t align4(std::size_t v) {
    return (v + 3) & ~std::size_t(3);
}

// Reads one node and leaves its children to for_each_child. The limit is the end of the parent, so
// a damaged child cannot reach beyond it.
VersionNode read_node(const Reader& r, std::size_t at, std::size_t limit) {
    VersionNode n;
    const std::uint16_t length = r.u16(at);
    // The six bytes are the three header words. Refusing less also ensures that for_each_child
    // moves forward with each node.
    if (length < 6 || at + length > limit) throw PeError("version node length out of range");
    n.end = at + length;
    const std::uint16_t value_length = r.u16(at + 2);
    n.type = r.u16(at + 4);
    std::size_t p = at + 6;
    for (;;) {
        if (p + 2 > n.end) throw PeError("unterminated version key");
        const char16_t c = char16_t(r.u16(p));
        p += 2;
        if (c == 0) break;
        n.key += c;
    }
    n.value_at = align4(p);
    // Type 1 is text, counted in UTF-16 units: "1.0.1" with its terminator has a count of 6 and
    // takes 12 bytes.
    n.value_bytes = n.type == 1 ? 2 * std::size_t(value_length) : value_length;
    // A node without a value may end right after its key, so that the aligned position lies past
    // its end. That is allowed for an empty value only.
    if (n.value_at + n.value_bytes > n.end) {
        if (value_length != 0) throw PeError("version value runs past its node");
        n.value_at = n.end;
    }
    n.children_at = align4(n.value_at + n.value_bytes);
    return n;
}

std::u16string text_value(const Reader& r, const VersionNode& n) {
    std::u16string s;
    for (std::size_t p = n.value_at; p + 2 <= n.value_at + n.value_bytes; p += 2) {
        const char16_t c = char16_t(r.u16(p));
        // The stored count may include the terminator, which must not become part of the string.
        if (c == 0) break;
        s += c;
    }
    return s;
}

template <class Visit>
void for_each_child(const Reader& r, const VersionNode& parent, Visit visit) {
    std::size_t p = parent.children_at;
    // Fewer than six bytes cannot hold a node header and are passed over as padding.
    while (p + 6 <= parent.end) {
        const VersionNode child = read_node(r, p, parent.end);
        visit(child);
        p = align4(child.end);
    }
}

}  // namespace

VersionInfo parse_version_info(const std::vector<std::uint8_t>& data) {
    const Reader r{data};
    const VersionNode root = read_node(r, 0, data.size());
    if (root.key != u"VS_VERSION_INFO") throw PeError("version resource does not start with VS_VERSION_INFO");
    // Checked before the fixed fields are read, so that they all lie inside the value.
    if (root.value_bytes != 52) throw PeError("fixed file information is not 52 bytes");
    VersionInfo v;
    const std::size_t f = root.value_at;
    v.signature = r.u32(f);
    v.file_version_ms = r.u32(f + 8);
    v.file_version_ls = r.u32(f + 12);
    v.product_version_ms = r.u32(f + 16);
    v.product_version_ls = r.u32(f + 20);
    v.file_flags_mask = r.u32(f + 24);
    v.file_flags = r.u32(f + 28);
    v.file_os = r.u32(f + 32);
    v.file_type = r.u32(f + 36);
    v.file_subtype = r.u32(f + 40);
    for_each_child(r, root, [&](const VersionNode& block) {
        if (block.key == u"StringFileInfo") {
            for_each_child(r, block, [&](const VersionNode& table) {
                auto& strings = v.strings[utf8_of(table.key)];
                for_each_child(r, table, [&](const VersionNode& entry) {
                    // If a key occurs twice in a table, the later value replaces the earlier one.
                    strings[utf8_of(entry.key)] = utf8_of(text_value(r, entry));
                });
            });
        } else if (block.key == u"VarFileInfo") {
            for_each_child(r, block, [&](const VersionNode& var) {
                if (var.key != u"Translation") return;
                // The words are kept in one flat list in which language and code page alternate,
                // such as 0x0409, 0x04B0.
                for (std::size_t p = var.value_at; p + 2 <= var.value_at + var.value_bytes; p += 2)
                    v.translations.push_back(r.u16(p));
            });
        }
    });
    return v;
}

}  // namespace dwtest
