/* The PF suites the effect acquires through SPBasicSuite, by name and version. A host may leave a function
 * of a suite null when it does not offer it; the effect checks before calling optional functions. */
#ifndef DW_HOSTAPI_PF_SUITES_H
#define DW_HOSTAPI_PF_SUITES_H

#include "hostapi/drawbot.h"
#include "hostapi/pf_basic.h"
#include "hostapi/pf_params.h"
#include "hostapi/pf_smart_render.h"
#include "hostapi/pf_world.h"
#include "hostapi/sp_basic_suite.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- "PF Param Utils Suite" v3 ---- */
#define kPFParamUtilsSuite "PF Param Utils Suite"
/* AcquireSuite takes this number together with the name, and ReleaseSuite needs the same pair. The
   number has to agree with the struct below, because the host's table is called by slot position
   and another layout would reach the wrong function. */
#define kPFParamUtilsSuiteVersion3 3

/* A snapshot token in storage the caller provides. PF_GetCurrentState fills it and
   PF_AreStatesIdentical compares two of them; the words are reserved, so nothing should be read
   out of them directly. */
typedef struct PF_State {
    A_long reserved[4];
} PF_State;

/* A plain A_long rather than the enum's own type, so the argument keeps a fixed width whatever
   size a compiler picks for enums. */
typedef A_long PF_TimeDir;
enum {
    /* Bit 0 chooses the direction and bit 1 admits equality, so LESS_THAN_OR_EQUAL is 1 + 2 = 3. A
       keyframe exactly at the given time is passed over with 0 or 1 and can match with 2 or 3. */
    PF_TimeDir_GREATER_THAN = 0,
    PF_TimeDir_LESS_THAN = 1,
    PF_TimeDir_GREATER_THAN_OR_EQUAL = 2,
    PF_TimeDir_LESS_THAN_OR_EQUAL = 3
};

/* Member order is the binary interface with the host: inserting, removing or swapping a pointer
   shifts every later slot. */
typedef struct PF_ParamUtilsSuite3 {
    /* Replaces the UI state (ui_flags, name, ...) of a parameter; the host copies *param. */
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* param);
    PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const A_Time* startPT0,
                                 const A_Time* durationPT0, PF_State* stateP);
    /* The answer arrives through samePB, while the return value only says whether the comparison
       worked; check the error first. */
    PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* state1P, const PF_State* state2P,
                                    A_Boolean* samePB);
    /* Each time is a count of units over its own scale, so raw numbers cannot be compared across
       the two requests: 50 at scale 25 and 100 at scale 50 are both 2 seconds. */
    PF_Err (*PF_IsIdenticalCheckout)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, A_long what_time1,
                                     A_long time_step1, A_u_long time_scale1, A_long what_time2,
                                     A_long time_step2, A_u_long time_scale2, PF_Boolean* identicalPB);
    /* Whether a keyframe was found is reported in foundPB, apart from the error code. Both have to
       be checked before the index or time is used. */
    PF_Err (*PF_FindKeyframeTime)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, A_long what_time,
                                  A_u_long time_scale, PF_TimeDir time_dir, PF_Boolean* foundPB,
                                  PF_KeyIndex* key_indexP0, A_long* key_timeP0, A_u_long* key_timescaleP0);
    PF_Err (*PF_GetKeyframeCount)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, PF_KeyIndex* key_countP);
    /* The PF_ParamDef filled here is what PF_CheckinKeyframe later takes back, so keep it until
       then. */
    PF_Err (*PF_CheckoutKeyframe)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, PF_KeyIndex key_index,
                                  A_long* key_timeP0, A_u_long* key_timescaleP0, PF_ParamDef* paramP0);
    PF_Err (*PF_CheckinKeyframe)(PF_ProgPtr effect_ref, PF_ParamDef* paramP);
    PF_Err (*PF_KeyIndexToTime)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, PF_KeyIndex key_index,
                                A_long* key_timeP, A_u_long* key_timescaleP);
} PF_ParamUtilsSuite3;

/* ---- "PF World Suite" v2 ---- */
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

typedef struct PF_WorldSuite2 {
    /* The caller supplies the PF_EffectWorld and the host fills it; PF_DisposeWorld ends its life.
       The format sets the pixel size: 100 pixels take 400 bytes in ARGB32 and 1600 in ARGB128, but
       rows must still be stepped by rowbytes. */
    PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL, PF_Boolean clear_pixB,
                          PF_PixelFormat pixel_format, PF_EffectWorld* worldP);
    PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
    /* Needed because world_flags has a bit for 16-bit channels only, which cannot tell 8-bit
       worlds from float ones. */
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
} PF_WorldSuite2;

/* ---- "PF GPU Device Suite" v1 ---- */
#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1

typedef A_long PF_PixelAspectRatioNum;

typedef struct PF_GPUDeviceSuite1 {
    PF_Err (*GetDeviceCount)(PF_ProgPtr effect_ref, A_u_long* device_countP);
    PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* device_infoP);
    /* Pair each successful call with ReleaseExclusiveDeviceAccess for the same device_index, on
       error paths too. */
    PF_Err (*AcquireExclusiveDeviceAccess)(PF_ProgPtr effect_ref, A_u_long device_index);
    PF_Err (*ReleaseExclusiveDeviceAccess)(PF_ProgPtr effect_ref, A_u_long device_index);
    /* Device memory from the host's allocator; *memoryPP is a cl_mem (OpenCL) or a device pointer (CUDA). */
    PF_Err (*AllocateDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, size_t sizeLu,
                                   void** memoryPP);
    /* device_index must be the one the memory was allocated on. */
    PF_Err (*FreeDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, void* memoryP);
    /* The size passed in is a request; the amount actually released comes back separately and may
       differ. */
    PF_Err (*PurgeDeviceMemory)(PF_ProgPtr effect_ref, A_u_long device_index, size_t size_to_purgeLu,
                                size_t* bytes_purgedPLu0);
    PF_Err (*AllocateHostMemory)(PF_ProgPtr effect_ref, size_t sizeLu, void** memoryPP);
    PF_Err (*FreeHostMemory)(PF_ProgPtr effect_ref, void* memoryP);
    PF_Err (*PurgeHostMemory)(PF_ProgPtr effect_ref, size_t bytes_to_purgeLu, size_t* bytes_purgedPLu0);
    /* Unlike PF_NewWorld, this hands back a pointer to a world the host created, which goes to
       DisposeGPUWorld and not to PF_DisposeWorld. */
    PF_Err (*CreateGPUWorld)(PF_ProgPtr effect_ref, A_u_long device_index, A_long widthL, A_long heightL,
                             PF_RationalScale pixel_aspect_ratio, PF_Field field_type,
                             PF_PixelFormat pixel_format, PF_Boolean clear_pixB, PF_EffectWorld** worldPP);
    PF_Err (*DisposeGPUWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
    /* The device address of a world's pixels (same kind as AllocateDeviceMemory gives). */
    PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP, void** pixPP);
    /* Ask for the size instead of computing it: 1920 x 1080 in GPU_BGRA128 holds 33177600 bytes of
       pixels at 16 each, but any row padding comes on top. */
    PF_Err (*GetGPUWorldSize)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP, size_t* device_memoryPLu);
    PF_Err (*GetGPUWorldDeviceIndex)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP, A_u_long* device_indexP);
} PF_GPUDeviceSuite1;

/* ---- "PF Path Query Suite" v1 and "PF Path Data Suite" v1 ---- */
#define kPFPathQuerySuite "PF Path Query Suite"
#define kPFPathQuerySuiteVersion1 1
#define kPFPathDataSuite "PF Path Data Suite"
#define kPFPathDataSuiteVersion1 1

/* The struct is left undefined here, so the pointer can only be passed back to the host, not
   dereferenced or copied by value. */
typedef struct _PF_PathOutline* PF_PathOutlinePtr; /* a checked-out path, owned by the host */
typedef struct _PF_PathSegPrep* PF_PathSegPrepPtr; /* per-segment measuring state, owned by the host */

/* The curve between two neighbouring vertices is shaped by the first one's tan_out pair and the
   second one's tan_in pair. */
typedef struct PF_PathVertex {
    PF_FpLong x;
    PF_FpLong y;
    PF_FpLong tan_in_x;
    PF_FpLong tan_in_y;
    PF_FpLong tan_out_x;
    PF_FpLong tan_out_y;
} PF_PathVertex;

/* Control runs from a count to an index, from the index to a PF_PathID through PF_PathInfo, and
   from that id to an outline through PF_CheckoutPath. The outline is what the geometry calls of
   PF_PathDataSuite1 work on. */
typedef struct PF_PathQuerySuite1 {
    PF_Err (*PF_NumPaths)(PF_ProgPtr effect_ref, A_long* num_pathsPL);
    PF_Err (*PF_PathInfo)(PF_ProgPtr effect_ref, A_long indexL, PF_PathID* unique_idP);
    /* Every check-out is matched by one PF_CheckinPath, also when it failed or gave no path. */
    PF_Err (*PF_CheckoutPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, A_long what_time, A_long time_step,
                              A_u_long time_scale, PF_PathOutlinePtr* pathPP);
    PF_Err (*PF_CheckinPath)(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean changedB,
                             PF_PathOutlinePtr pathP);
} PF_PathQuerySuite1;

typedef struct PF_PathDataSuite1 {
    PF_Err (*PF_PathIsOpen)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, PF_Boolean* openPB);
    /* Segments and vertices differ in number on open paths: three segments join four vertices when
       open, but three when closed. */
    PF_Err (*PF_PathNumSegments)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long* num_segmentsPL);
    PF_Err (*PF_PathVertexInfo)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_pointL,
                                PF_PathVertex* vertexP);
    /* Prepares arc-length evaluation of one segment; matched by PF_PathCleanupSegLength. */
    PF_Err (*PF_PathPrepareSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_segL,
                                      A_long frequencyL, PF_PathSegPrepPtr* lengthPrepPP);
    PF_Err (*PF_PathGetSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_segL,
                                  PF_PathSegPrepPtr* lengthPrepP0, PF_FpLong* lengthPF);
    /* lengthF is measured along this one segment, so a distance along the whole path has to be
       reduced first: with segments 40 and 60 long, distance 70 is segment 1 at 30. */
    PF_Err (*PF_PathEvalSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                                   PF_PathSegPrepPtr* lengthPrepPP0, A_long which_segL, PF_FpLong lengthF,
                                   PF_FpLong* xPF, PF_FpLong* yPF);
    /* Gives the point and the first derivative there together, so a caller that needs the path's
       direction can avoid a second evaluation. */
    PF_Err (*PF_PathEvalSegLengthDeriv1)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP,
                                         PF_PathSegPrepPtr* lengthPrepPP0, A_long which_segL,
                                         PF_FpLong lengthF, PF_FpLong* xPF, PF_FpLong* yPF,
                                         PF_FpLong* deriv1xPF, PF_FpLong* deriv1yPF);
    /* Takes the address of the same handle that PF_PathPrepareSegLength filled, with the same
       segment index; the handle must not be used afterwards. */
    PF_Err (*PF_PathCleanupSegLength)(PF_ProgPtr effect_ref, PF_PathOutlinePtr pathP, A_long which_segL,
                                      PF_PathSegPrepPtr* lengthPrepPP);
    /* This and the next two calls take the path's id rather than an outline. */
    PF_Err (*PF_PathIsInverted)(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_Boolean* invertedB);
    PF_Err (*PF_PathGetMaskMode)(PF_ProgPtr effect_ref, PF_PathID unique_id, PF_MaskMode* modeP);
    /* No buffer size is passed, so the caller must provide room for the longest name the host can
       write. */
    PF_Err (*PF_PathGetName)(PF_ProgPtr effect_ref, PF_PathID unique_id, A_char* nameZ);
} PF_PathDataSuite1;

/* ---- "PF Effect Custom UI Suite" v1 ---- */
#define kPFEffectCustomUISuite "PF Effect Custom UI Suite"
#define kPFEffectCustomUISuiteVersion1 1

typedef struct PF_EffectCustomUISuite1 {
    /* The drawing reference of an event's context; valid for that event only. */
    PF_Err (*PF_GetDrawingReference)(const PF_ContextH effect_contextH, DRAWBOT_DrawRef* referenceP0);
} PF_EffectCustomUISuite1;

/* ---- "PF AE App Suite" v1 ---- */
#define kPFAppSuite "PF AE App Suite"
#define kPFAppSuiteVersion1 1

/* Interface colours, 16 bits per channel. */
typedef struct PF_App_Color {
    /* Channels are unsigned 16-bit values that can reach 65535, not the 32768 full scale of ARGB64
       pixels. */
    A_u_short red;
    A_u_short green;
    A_u_short blue;
} PF_App_Color;

/* Signed, since NONE is -1. The codes are sparse, jumping from 2 to 55 and 1000, so they cannot
   index a table directly. */
typedef A_long PF_App_ColorType;
enum {
    PF_App_Color_NONE = -1,
    PF_App_Color_FRAME = 0,
    PF_App_Color_FILL = 1,
    PF_App_Color_TEXT = 2,
    PF_App_Color_HOT_TEXT = 55, /* link text */
    PF_App_Color_PANEL_BACKGROUND = 1000
};

/* Neither call takes an effect_ref: the colours belong to the application's interface, not to one
   effect instance. */
typedef struct PFAppSuite1 {
    PF_Err (*PF_AppGetBgColor)(PF_App_Color* bg_colorP);
    PF_Err (*PF_AppGetColor)(PF_App_ColorType color_type, PF_App_Color* app_colorP);
} PFAppSuite1;

#ifdef __cplusplus
}
#endif

#endif
