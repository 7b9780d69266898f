/* Image buffers (worlds) and pixel formats. */
#ifndef DW_HOSTAPI_PF_WORLD_H
#define DW_HOSTAPI_PF_WORLD_H

#include "hostapi/pf_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef A_long PF_WorldFlags;
enum {
    PF_WorldFlag_NONE = 0,
    PF_WorldFlag_DEEP = 1 << 0, /* 16 bits per channel */
    PF_WorldFlag_WRITEABLE = 1 << 1,
    PF_WorldFlag_RESERVED0 = 1 << 24,
    PF_WorldFlag_RESERVED1 = 1 << 25
};

/* Pixel format codes of a world. Only the identity of the codes matters; the plug-in never relies on
 * their numeric values. */
typedef A_long PF_PixelFormat;
enum {
    PF_PixelFormat_ARGB32 = 0x61726762,      /* 'argb': 8 bits per channel */
    PF_PixelFormat_ARGB64 = 0x61363442,      /* 'a64B': 16 bits per channel, full scale 32768 */
    PF_PixelFormat_ARGB128 = 0x61313238,     /* 'a128': 32-bit float per channel */
    PF_PixelFormat_GPU_BGRA128 = 0x67707562, /* 'gpub': float B,G,R,A device buffer */
    PF_PixelFormat_RESERVED = 0x72737276,
    PF_PixelFormat_INVALID = 0x62616466
};

/* A layer buffer. The host owns `data` and every field; rows are `rowbytes` apart (may be negative
 * in principle; the effect uses it as given). */
typedef struct PF_LayerDef {
    void* reserved0;
    void* reserved1;
    PF_WorldFlags world_flags;
    PF_PixelPtr data;
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_UnionableRect extent_hint;
    void* platform_ref;
    A_long reserved_long1;
    void* reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void* reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
    A_long dephault;
} PF_LayerDef;

typedef PF_LayerDef PF_EffectWorld;

#ifdef __cplusplus
}
#endif

#endif
