/* Custom UI events (PF_Cmd_EVENT). */
#ifndef DW_HOSTAPI_PF_EVENTS_H
#define DW_HOSTAPI_PF_EVENTS_H

#include "hostapi/pf_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef A_long PF_EventType;
enum {
    PF_Event_NEW_CONTEXT = 0,
    PF_Event_ACTIVATE = 1,
    PF_Event_DO_CLICK = 2,
    PF_Event_DRAG = 3,
    PF_Event_DRAW = 4,
    PF_Event_DEACTIVATE = 5,
    PF_Event_CLOSE_CONTEXT = 6,
    PF_Event_IDLE = 7,
    PF_Event_ADJUST_CURSOR = 9,
    PF_Event_KEYDOWN = 10,
    PF_Event_MOUSE_EXITED = 11
};

typedef A_long PF_WindowType;
enum { PF_Window_NONE = -1, PF_Window_COMP = 0, PF_Window_LAYER = 1, PF_Window_EFFECT = 2 };

typedef A_long PF_EffectArea;
enum { PF_EA_NONE = 0, PF_EA_TITLE = 1, PF_EA_CONTROL = 2 };

typedef A_long PF_EventOutFlags;
enum {
    PF_EO_NONE = 0,
    PF_EO_HANDLED_EVENT = 1 << 0,
    PF_EO_ALWAYS_UPDATE = 1 << 1,
    PF_EO_NEVER_UPDATE = 1 << 2,
    PF_EO_UPDATE_NOW = 1 << 3
};

typedef A_long PF_EventInFlags;
enum { PF_EI_NONE = 0, PF_EI_DONT_DRAW = 1 << 0 };

typedef A_long PF_Modifiers;
enum {
    PF_Mod_NONE = 0,
    PF_Mod_CMD_CTRL_KEY = 1 << 8,
    PF_Mod_SHIFT_KEY = 1 << 9,
    PF_Mod_CAPS_LOCK_KEY = 1 << 10,
    PF_Mod_OPT_ALT_KEY = 1 << 11,
    PF_Mod_MAC_CONTROL_KEY = 1 << 12
};

typedef A_long PF_CursorType;
enum {
    PF_Cursor_NONE = 0,
    PF_Cursor_CUSTOM = 1,
    PF_Cursor_ARROW = 2,
    PF_Cursor_FINGER_POINTER = 23 /* the hand shown over a link */
};

typedef struct PF_DoClickEventInfo {
    A_u_long when;
    PF_Point screen_point;
    A_long num_clicks; /* 1 for a single click, 2 and more for the further clicks of a multiple click */
    PF_Modifiers modifiers;
    A_intptr_t continue_refcon[4];
    PF_Boolean send_drag;
    PF_Boolean last_time;
} PF_DoClickEventInfo;

typedef struct PF_DrawEventInfo {
    PF_Rect update_rect;
    A_long depth;
} PF_DrawEventInfo;

typedef struct PF_KeyDownEvent {
    A_u_long when;
    PF_Point screen_point;
    A_long key_code;
    PF_Modifiers modifiers;
} PF_KeyDownEvent;

typedef struct PF_AdjustCursorEventInfo {
    PF_Point screen_point;
    PF_Modifiers modifiers;
    PF_CursorType set_cursor; /* the effect writes the cursor it wants here */
} PF_AdjustCursorEventInfo;

typedef union PF_EventUnion {
    PF_DoClickEventInfo do_click;
    PF_DrawEventInfo draw;
    PF_KeyDownEvent key_down;
    PF_AdjustCursorEventInfo adjust_cursor;
} PF_EventUnion;

typedef struct PF_EffectWindowInfo {
    PF_ParamIndex index; /* the parameter whose control the event concerns */
    PF_EffectArea area;
    PF_Rect current_frame; /* the control's frame in panel coordinates */
    PF_Rect param_title_frame;
    A_long horiz_offset;
} PF_EffectWindowInfo;

/* Coordinate-conversion services of the host; not used by the effect. */
typedef struct PF_EventCallbacks {
    void* refcon;
    void* reserved[12];
} PF_EventCallbacks;

typedef struct PF_EventExtra {
    PF_ContextH contextH; /* the drawing context, valid for this event only */
    PF_EventType e_type;
    PF_EventUnion u;
    PF_EffectWindowInfo effect_win;
    PF_EventCallbacks cbs;
    PF_EventInFlags evt_in_flags;
    PF_EventOutFlags evt_out_flags;
} PF_EventExtra;

#ifdef __cplusplus
}
#endif

#endif
