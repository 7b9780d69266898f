/* The host's basic suite: the one entry through which every other suite is acquired by name and version.
 * Every successful AcquireSuite must be matched by one ReleaseSuite with the same name and version. */
#ifndef DW_HOSTAPI_SP_BASIC_SUITE_H
#define DW_HOSTAPI_SP_BASIC_SUITE_H

#include "hostapi/pf_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SPErr;
typedef unsigned char SPBoolean;

enum { kSPNoError = 0, kSPSuiteNotFoundError = 0x53214e46 /* 'S!NF' */, kSPOutOfMemoryError = -108 };

#define kSPBasicSuite "SP Basic Suite"
#define kSPBasicSuiteVersion 4

typedef struct SPBasicSuite {
    /* Fills *suite with a function table that stays valid until the matching ReleaseSuite. */
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    SPBoolean (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(size_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, size_t new_size, void** new_block);
    SPErr (*Undefined)(void);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif

#endif
