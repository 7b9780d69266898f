/* Basic scalar types, error codes, geometry and pixel records of the effect API.
 * C-compatible; every record is shared byte for byte by the plug-in module and the host. */
#ifndef DW_HOSTAPI_PF_BASIC_H
#define DW_HOSTAPI_PF_BASIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char A_char;
typedef unsigned char A_u_char;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int64_t A_long_long;
typedef intptr_t A_intptr_t;
typedef unsigned char A_Boolean;
typedef unsigned char PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_Fixed; /* 16.16 fixed point */
typedef A_long PF_Err;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamValue;
typedef A_long PF_KeyIndex;
typedef A_short PF_Precision;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* A four-character code read as one big-endian 32-bit constant ('eFKT' = 0x65464B54). */
#define PF_FOURCC(a, b, c, d) \
    ((A_u_long)(((A_u_long)(a) << 24) | ((A_u_long)(b) << 16) | ((A_u_long)(c) << 8) | (A_u_long)(d)))

#define PF_MAX_EFFECT_NAME_LEN 31
#define PF_MAX_EFFECT_PARAM_NAME_LEN 31
#define PF_MAX_EFFECT_MSG_LEN 255

/* Fixed-point helpers. */
#define PF_Fixed_ONE ((PF_Fixed)0x00010000L)
#define INT2FIX(x) ((PF_Fixed)((A_long)(x)*65536))
#define FIX2INT(x) ((A_long)((x) >> 16))
#define FLOAT2FIX(x) ((PF_Fixed)((x)*65536.0 + (((x) < 0) ? -0.5 : 0.5)))
#define FIX_2_FLOAT(x) ((double)(x) / 65536.0)

/* Error codes. */
enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,
    PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518
};

/* Effect version word. */
enum { PF_Stage_DEVELOP = 0, PF_Stage_ALPHA = 1, PF_Stage_BETA = 2, PF_Stage_RELEASE = 3 };
typedef A_long PF_Stage;

#define PF_VERSION(vers, subvers, bugvers, stage, build)                               \
    ((A_u_long)((((A_u_long)(vers)&0x7u) << 19) | (((A_u_long)(subvers)&0xFu) << 15) | \
                (((A_u_long)(bugvers)&0xFu) << 11) | (((A_u_long)(stage)&0x3u) << 9) | \
                ((A_u_long)(build)&0x1FFu)))

typedef struct PF_Rect {
    A_long left;
    A_long top;
    A_long right;
    A_long bottom;
} PF_Rect;
typedef PF_Rect PF_LRect;
typedef PF_Rect PF_UnionableRect;

typedef struct PF_Point {
    A_long h;
    A_long v;
} PF_Point;

typedef struct PF_RationalScale {
    A_long num;
    A_u_long den;
} PF_RationalScale;

typedef struct A_Time {
    A_long value;
    A_u_long scale;
} A_Time;

/* 8-bit pixel, channel order alpha, red, green, blue. */
typedef struct PF_Pixel {
    A_u_char alpha;
    A_u_char red;
    A_u_char green;
    A_u_char blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;

/* 16-bit pixel, full scale 32768. */
typedef struct PF_Pixel16 {
    A_u_short alpha;
    A_u_short red;
    A_u_short green;
    A_u_short blue;
} PF_Pixel16;

typedef struct PF_PixelFloat {
    PF_FpShort alpha;
    PF_FpShort red;
    PF_FpShort green;
    PF_FpShort blue;
} PF_PixelFloat;
typedef PF_PixelFloat PF_Pixel32;

#define PF_MAX_CHAN8 255
#define PF_MAX_CHAN16 32768

typedef PF_Pixel* PF_PixelPtr;

/* Opaque host handles. The host owns what they point to. */
typedef struct _PF_ProgressInfo* PF_ProgPtr; /* identifies one effect instance to every callback */
typedef struct _PF_Context* PF_ContextH;     /* a custom-UI drawing/event context */
typedef void** PF_Handle;

typedef A_long PF_Field;
enum { PF_Field_FRAME = 0, PF_Field_UPPER = 1, PF_Field_LOWER = 2 };

typedef A_long PF_Quality;
enum { PF_Quality_DRAWING_AUDIO = -1, PF_Quality_LO = 0, PF_Quality_HI = 1 };

#ifdef __cplusplus
}
#endif

#endif
