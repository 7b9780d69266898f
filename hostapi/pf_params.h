/* Parameter records: PF_ParamDef with its union of value kinds, and the flags that go with them. */
#ifndef DW_HOSTAPI_PF_PARAMS_H
#define DW_HOSTAPI_PF_PARAMS_H

#include "hostapi/pf_basic.h"
#include "hostapi/pf_world.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes one effect parameter as a record that effect and host exchange. PF_ParamDef holds the
   common part, and its param_type tells the reader which member of the union at its end is
   meaningful. The union has no tag of its own, so param_type has to be set or checked before u is
   touched. Flag and mode types are integer typedefs beside unnamed enums, which keeps field widths
   independent of the compiler's enum size. Both sides rely on the same memory layout, so field
   order, widths and reserved members must stay as they are. */
typedef A_long PF_ParamType;
enum {
    PF_Param_RESERVED = -1,
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_CUSTOM = 8,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_ARBITRARY_DATA = 11,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
    PF_Param_RESERVED2 = 16,
    PF_Param_RESERVED3 = 17,
    PF_Param_POINT_3D = 18
};

typedef A_long PF_ParamFlags;
enum {
    PF_ParamFlag_NONE = 0,
    PF_ParamFlag_RESERVED1 = 1 << 0,
    PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
    PF_ParamFlag_CANNOT_INTERP = 1 << 2,
    PF_ParamFlag_RESERVED2 = 1 << 3,
    PF_ParamFlag_RESERVED3 = 1 << 4,
    PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 5,
    /* Same bit as PF_ParamFlag_COLLAPSE_TWIRLY (value 32), so a test for one name also matches the
       other. */
    PF_ParamFlag_START_COLLAPSED = 1 << 5,
    PF_ParamFlag_SUPERVISE = 1 << 6,
    PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS = 1 << 7,
    PF_ParamFlag_EXCLUDE_FROM_HAVE_INPUTS_CHANGED = 1 << 8,
    PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN = 1 << 9
};

/* A separate bit space from PF_ParamFlags, although both are A_long and the compiler accepts a
   mix-up: 1 << 5 disables the control here but means start collapsed in the other set. */
typedef A_long PF_ParamUIFlags;
enum {
    PF_PUI_NONE = 0,
    PF_PUI_TOPIC = 1 << 0,
    PF_PUI_CONTROL = 1 << 1,
    PF_PUI_STD_CONTROL_ONLY = 1 << 2,
    PF_PUI_NO_ECW_UI = 1 << 3,
    PF_PUI_ECW_SEPARATOR = 1 << 4,
    PF_PUI_DISABLED = 1 << 5,
    PF_PUI_DONT_ERASE_TOPIC = 1 << 6,
    PF_PUI_DONT_ERASE_CONTROL = 1 << 7,
    PF_PUI_RADIO_BUTTON = 1 << 8,
    PF_PUI_INVISIBLE = 1 << 9
};

typedef A_long PF_ChangeFlags;
enum {
    PF_ChangeFlag_NONE = 0,
    PF_ChangeFlag_CHANGED_VALUE = 1 << 0,
    PF_ChangeFlag_RESERVED = 1 << 1,
    PF_ChangeFlag_SET_TO_VARY = 1 << 2,
    PF_ChangeFlag_SET_TO_CONSTANT = 1 << 3
};

typedef A_short PF_ValueDisplayFlags;
enum {
    PF_ValueDisplayFlag_NONE = 0,
    PF_ValueDisplayFlag_PERCENT = 1 << 0,
    PF_ValueDisplayFlag_PIXEL = 1 << 1,
    PF_ValueDisplayFlag_RESERVED1 = 1 << 2,
    PF_ValueDisplayFlag_REVERSE = 1 << 3
};

typedef A_long PF_FSliderFlags;
enum { PF_FSliderFlag_NONE = 0, PF_FSliderFlag_WANT_PHASE = 1 << 0 };

typedef A_long PF_MaskMode;
/* Consecutive numbers, not bits: INTERSECT (3) equals ADD | SUBTRACT, so compare with == and do
   not mask. */
enum {
    PF_MaskMode_NONE = 0,
    PF_MaskMode_ADD = 1,
    PF_MaskMode_SUBTRACT = 2,
    PF_MaskMode_INTERSECT = 3,
    PF_MaskMode_LIGHTEN = 4,
    PF_MaskMode_DARKEN = 5,
    PF_MaskMode_DIFFERENCE = 6,
    PF_MaskMode_ACCUM = 7
};

typedef A_u_long PF_PathID;
#define PF_PathID_NONE 0

typedef A_short PF_ArbitraryDefID;
typedef PF_Handle PF_ArbitraryH;

/* Value kinds. Text pointers (checkbox text, popup items, button name) must stay valid for as long as
 * the host may read them: the host copies them during add_param. */
typedef struct PF_SliderDef {
    PF_ParamValue value;
    A_char value_str[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    A_char value_desc[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamValue valid_min;
    PF_ParamValue valid_max;
    /* The valid pair limits what the parameter may hold, the slider pair only the span of the drag
       control. With valid 0 to 1000 and slider 0 to 100, a typed 500 is still accepted. */
    PF_ParamValue slider_min;
    PF_ParamValue slider_max;
    PF_ParamValue dephault;
} PF_SliderDef;

typedef struct PF_FixedSliderDef {
    PF_Fixed value;
    A_char value_str[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    A_char value_desc[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_Fixed valid_min;
    PF_Fixed valid_max;
    PF_Fixed slider_min;
    PF_Fixed slider_max;
    PF_Fixed dephault;
    A_short precision;
    A_short display_flags;
} PF_FixedSliderDef;

/* Float slider: the value is double; the ranges and default are single precision. */
typedef struct PF_FloatSliderDef {
    PF_FpLong value;
    PF_FpLong phase;
    A_char value_desc[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    /* Single precision against a double value: a default of 0.1f widened to double is not equal to
       0.1, so compare value and dephault with a tolerance. */
    PF_FpShort valid_min;
    PF_FpShort valid_max;
    PF_FpShort slider_min;
    PF_FpShort slider_max;
    PF_FpShort dephault;
    PF_Precision precision;
    PF_ValueDisplayFlags display_flags;
    PF_FSliderFlags fs_flags;
    PF_FpShort curve_tolerance;
    PF_Boolean useExponent;
    PF_FpShort exponent;
} PF_FloatSliderDef;

/* Angle in degrees, 16.16 fixed point. */
typedef struct PF_AngleDef {
    /* 90 degrees is stored as 90 * 65536 = 5898240. Whole turns are kept, so 450 degrees stays
       distinct from 90. */
    PF_Fixed value;
    PF_Fixed dephault;
    PF_Fixed valid_min;
    PF_Fixed valid_max;
} PF_AngleDef;

typedef struct PF_CheckBoxDef {
    PF_ParamValue value;
    PF_Boolean dephault;
    /* The two reserved fields fill up the four bytes begun by the one-byte default. */
    A_char reserved;
    A_short reserved1;
    union {
        const A_char* nameptr; /* text shown beside the box */
    } u;
} PF_CheckBoxDef;

typedef struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

/* Point: x and y 16.16 fixed. */
typedef struct PF_PointDef {
    /* Divide by 65536 to get the coordinate: 6586368 is 100.5. */
    PF_Fixed x_value;
    PF_Fixed y_value;
    A_char reserved[3];
    PF_Boolean restrict_bounds;
    PF_Fixed x_dephault;
    PF_Fixed y_dephault;
} PF_PointDef;

/* Popup: items count from 1; names separated by "|". */
typedef struct PF_PopupDef {
    PF_ParamValue value;
    /* Must agree with the number of names in the string: "A|B|C" needs 3, and value then runs from
       1 to 3. Subtract 1 before using value as an array index. */
    A_short num_choices;
    A_short dephault;
    union {
        const A_char* namesptr;
    } u;
} PF_PopupDef;

typedef struct PF_PathDef {
    PF_PathID path_id; /* 0 = no path chosen */
    A_long reserved0;
    A_long dephault;
} PF_PathDef;

typedef struct PF_ArbitraryDef {
    PF_ArbitraryDefID id;
    A_short pad;
    PF_ArbitraryH dephault;
    PF_ArbitraryH value;
    void* refconPV;
} PF_ArbitraryDef;

typedef struct PF_ButtonDef {
    PF_ParamValue value;
    union {
        const A_char* namesptr;
    } u;
} PF_ButtonDef;

/* All members start at the same address, so writing one overwrites the others. A popup is read
   through pd, a float slider through fs_d; the size is that of the largest member whatever the
   kind. */
typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FixedSliderDef fd;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_PointDef td;
    PF_PopupDef pd;
    PF_FloatSliderDef fs_d;
    PF_ArbitraryDef arb_d;
    PF_PathDef path_d;
    PF_ButtonDef button_d;
} PF_ParamDefUnion;

/* One parameter. At parameter setup `uu.id` carries the stable id; in a command's params array the host
 * uses `uu.change_flags` to receive change reports from the effect. */
typedef struct PF_ParamDef {
    /* Both members share storage: once change_flags is set to 1, id reads 1 too. In a params
       array, identify a parameter by its position. */
    union {
        A_long id;
        PF_ChangeFlags change_flags;
    } uu;
    PF_ParamUIFlags ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    /* The extra element holds the terminating zero; longer names have to be cut to fit. */
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long unused;
    PF_ParamDefUnion u;
} PF_ParamDef;

typedef PF_ParamDef* PF_ParamDefPtr;
/* An array of pointers, not of records: parameter i is reached as params[i]->u. */
typedef PF_ParamDef** PF_ParamList;

#ifdef __cplusplus
}
#endif

#endif
