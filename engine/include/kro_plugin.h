/*
 * Vorelix colour engine: the interface for plug-ins and engine extensions. The records that
 * extend the engine, and the engine services an extension may call: its allocator and its
 * precondition check. Include after kro.h; usable from C and C++.
 */
#ifndef KRO_PLUGIN_H
#define KRO_PLUGIN_H

#include "kro.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Engine services                                                          */
/* ------------------------------------------------------------------------ */

/* Engine preconditions: a failed one names the function, file, line and condition. */
void _kroAssertFailed(const char* function, const char* file, int line, const char* condition);
#define _kroAssert(cond) ((cond) ? (void)0 : _kroAssertFailed(__func__, __FILE__, __LINE__, #cond))

/* The context's allocator. Blocks of 0 bytes or over 512 MiB are refused (NULL); _kroFree ignores NULL. */
void* _kroMalloc(kroContext ContextID, uint32_t size);
void* _kroMallocZero(kroContext ContextID, uint32_t size);
void* _kroCalloc(kroContext ContextID, uint32_t num, uint32_t size);
void* _kroRealloc(kroContext ContextID, void* Ptr, uint32_t NewSize);
void _kroFree(kroContext ContextID, void* Ptr);
void* _kroDupMem(kroContext ContextID, const void* Org, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif /* KRO_PLUGIN_H */
