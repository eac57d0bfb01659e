/* Declarations every deliverable of the suite shares: export marking, the
   memory hooks and the millisecond timer. Includable from C. */
#ifndef KYRCOMMON_H
#define KYRCOMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KYR_EXTERN_C extern "C"
#define KYR_BEGIN_C extern "C" {
#define KYR_END_C }
#else
#define KYR_EXTERN_C
#define KYR_BEGIN_C
#define KYR_END_C
#endif

/* Which of these symbols a library really exports is decided by its version
   script; the attribute only keeps them out of -fvisibility=hidden. */
#define KYR_API KYR_EXTERN_C __attribute__((visibility("default")))

KYR_BEGIN_C

/* Allocate hook: answers a block address, 0 (use the C heap) or
   KYR_ALLOC_FAIL (fail, give the caller null). */
typedef void *(*KYRAllocFunc)(uint32_t bytes);
typedef void (*KYRFreeFunc)(void *raw);
#define KYR_ALLOC_FAIL ((void *)(intptr_t)-1)

KYR_API void KYRSetMemory(KYRAllocFunc alloc_fn, KYRFreeFunc free_fn);
KYR_API void *kyrmalloc(uint32_t bytes);
KYR_API void kyrfree(void *block);

/* Milliseconds since the first call; never goes backwards. */
KYR_API uint32_t KYRTimerRead(void);

KYR_END_C

#endif
