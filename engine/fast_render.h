// The processor's fast render pass: elements, stones, seeds and lattice gradients are made once per
// frame into per-thread record caches by the renderer's own record functions, and pixels are shaded
// from the records. Compiled once per instruction set; the best one for this processor is chosen at
// run time. Every variant gives the pixels of the per-pixel reference path bit for bit.
#pragma once

#include <cstdint>

#include "kernel/DotwrightTypes.h"

namespace dw::fast {

// Direct-mapped caches, one set per thread, valid for one frame (gen). Slots hold their full key,
// so a collision only costs a record made again.
// Dot records: one table per plate, indexed by the cell's low bits, so a band's cells (a strip of the
// lattice) never collide and the lookup needs no hashing.
struct DotSlot {
    DW_DotRec rec;
    int32_t cx, cy;
    uint32_t gen, pad;
};
struct VorSlot {
    DW_VorRec rec;
    int32_t k, sx, sy;
    uint32_t gen;
};
struct HoodSlot {
    DW_F4 nb[25];  // neighbour (i, j) at (j + 2) * 5 + i + 2; the centre is unused
    int32_t sx, sy;
    uint32_t seed, gen;
};
struct SeedSlot {
    DW_F2 s;
    int32_t cx, cy;
    uint32_t seed, gen;
};
struct GcellSlot {
    DW_F2 g[4];
    int32_t ix, iy;
    uint32_t seed, evo_bits, gen, pad[3];
};

// Petroglyph's sixteen plane waves of one plate: direction and the two phase terms, kept apart because
// the renderer adds them one after the other.
constexpr int kWaves = 16;
struct WaveSlot {
    float kx[kWaves], ky[kWaves], ph[kWaves], ev[kWaves];
    uint32_t seed, evo_bits, gen, pad;
};

// The seeds of one plate's cells under the tile being shaded (one column of a band), all made before the
// tile on vectors: cells [x0, x0 + w) x [y0, y0 + h), cell (x0 + i, y0 + j) at j * pitch + i. A cell
// outside it (or w = 0, a tile whose cells would not fit) is looked up in the seed cache instead.
constexpr int kSeedTableCells = 2048;
struct SeedTable {
    float sx[kSeedTableCells], sy[kSeedTableCells];
    int32_t x0, y0, w, h, pitch;
    uint32_t seed;
};

// The lattice gradients of one noise field (seed, evolution) under the tile being shaded, four per cell in
// dw_gcell's order: cells [x0, x0 + w) x [y0, y0 + h), cell (x0 + i, y0 + j) at (j * w + i) * 4. Made with
// the seed table, for Pebbles' wobble; other cells, and other fields, come from the gradient cache.
constexpr int kGcellTableCells = 512;
struct GcellTable {
    DW_F2 g[kGcellTableCells * 4];
    int32_t x0, y0, w, h;
    uint32_t seed, evo_bits;
};

constexpr int kDotXBits = 7;  // 128 columns
constexpr int kDotYBits = 6;  // 64 rows
constexpr int kVorBits = 11;
constexpr int kHoodBits = 9;
constexpr int kSeedBits = 12;
constexpr int kGcellBits = 13;

// The last ink sample read: the plates of one pixel read it at the same point.
struct InkMemo {
    DW_F4 tc;
    float S, w;
    uint32_t wx_bits, wy_bits, gen;
};

struct Caches {
    uint32_t gen;  // the frame the slots belong to
    InkMemo ink;
    DotSlot dots[DW_MAX_PLATES][1 << (kDotXBits + kDotYBits)];
    VorSlot stones[1 << kVorBits];
    HoodSlot hoods[1 << kHoodBits];
    SeedSlot seeds[1 << kSeedBits];
    GcellSlot gcells[1 << kGcellBits];
    WaveSlot waves[DW_MAX_PLATES];
    SeedTable seed_tables[DW_MAX_PLATES];
    const SeedTable* seed_table;  // that of the plate being shaded, or null
    GcellTable gcell_tables[DW_MAX_PLATES];
    const GcellTable* gcell_table;  // that of the field being read, or null
};

// One band of the render pass: rows [y0, y1) of the output into out (row y at out + (y - y0) * pitch).
// It is shaded in columns of kChunk pixels, so the records a column needs stay in the caches.
struct Band {
    const DW_Params* P;
    const DW_F4* in;
    const DW_F4* tg;
    const float* sg;
    DW_F4* out;
    int pitch;
    int y0, y1;
    Caches* caches;  // this thread's, stamped with the frame's generation
};

constexpr int kChunk = 128;

using BandFn = void (*)(const Band&);

// The variants (only those the compiler can build exist on other processors' builds).
void render_band_x86_64(const Band& b);
void render_band_x86_64_v2(const Band& b);
void render_band_x86_64_v3(const Band& b);
void render_band_x86_64_v4(const Band& b);
void render_band_generic(const Band& b);

}  // namespace dw::fast
