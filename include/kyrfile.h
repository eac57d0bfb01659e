/* KYRFile: the suite's buffered, bit-addressable file handle. Includable from C. */
#ifndef KYRFILE_H
#define KYRFILE_H

#include "kyrcommon.h"

KYR_BEGIN_C

typedef struct KYRFile KYRFile;

#define KYRFILE_READ 250
#define KYRFILE_READWRITE 251
/* Longest name a KYRFile takes (callers copy names into 128-byte fields). */
#define KYRFILE_MAX_NAME 127

/* Sharing: one writer at a time (creates and mode-251 opens); readers share
   with readers and with KYRFileCreateWithRead; KYRFileCreate shares with
   nobody. A refused create leaves the file as it was (it truncates only once
   the file is its own). Names longer than KYRFILE_MAX_NAME give null. */
KYR_API KYRFile *KYRFileOpen(int32_t buffer_size, const char *name, int32_t mode);
KYR_API KYRFile *KYRFileCreate(int32_t buffer_size, const char *name);
KYR_API KYRFile *KYRFileCreateWithRead(int32_t buffer_size, const char *name);
/* Answers 1 when everything reached the file, 0 after any failed write. */
KYR_API int32_t KYRFileClose(KYRFile *f);
/* 1 once any write came up short or failed, or a seek was refused. */
KYR_API int32_t KYRFileWriteError(KYRFile *f);
KYR_API uint32_t KYRFileBitPos(KYRFile *f);
KYR_API uint64_t KYRFileSize(KYRFile *f);
KYR_API uint64_t KYRFileGetPos(KYRFile *f);
KYR_API uint64_t KYRFileSetPos(KYRFile *f, uint64_t pos);
KYR_API int32_t KYRFileIsInBuffer(KYRFile *f, uint64_t pos);
KYR_API int32_t KYRFileAtEnd(KYRFile *f);
KYR_API int32_t KYRFileByteAlign(KYRFile *f);
KYR_API void KYRFileAlign(KYRFile *f, uint32_t multiple);
KYR_API void KYRFileFlush(KYRFile *f, int32_t flush_system);
KYR_API uint32_t KYRFileGetNB(KYRFile *f, void *dest, uint32_t bytes);
KYR_API uint32_t KYRFileGet(KYRFile *f, void *dest, uint32_t bytes);
/* Values and bit fields read beyond the end of the file get zero bits there;
   the bits that exist are delivered and the position stops at the end. */
KYR_API uint32_t KYRFileGet8(KYRFile *f);
KYR_API uint32_t KYRFileGet16(KYRFile *f);
KYR_API uint32_t KYRFileGet32(KYRFile *f);
KYR_API uint32_t KYRFileGetBits(KYRFile *f, uint32_t bits);
KYR_API uint32_t KYRFilePutNB(KYRFile *f, const void *src, uint32_t bytes);
KYR_API uint32_t KYRFilePut(KYRFile *f, const void *src, uint32_t bytes);
KYR_API uint32_t KYRFilePut8(KYRFile *f, uint32_t value);
KYR_API uint32_t KYRFilePut16(KYRFile *f, uint32_t value);
KYR_API uint32_t KYRFilePut32(KYRFile *f, uint32_t value);
KYR_API void KYRFilePutBits(KYRFile *f, uint32_t value, uint32_t bits);
KYR_API const char *KYRFileGetName(KYRFile *f, char *out);
KYR_API char *KYRFileGetLine(KYRFile *f, char *out, uint32_t size);
/* Time stamps are the upper 32 bits of 100-ns ticks since 1601 (last write). */
KYR_API uint32_t KYRFileGetTime(KYRFile *f);
KYR_API void KYRFileSetTime(KYRFile *f, uint32_t stamp);
/* 0 deleted, 1 not found, 2 other failure. */
KYR_API int32_t KYRFileErase(const char *name);
/* 0 done, 1 old name not found, 2 other failure (an existing new name among them). */
KYR_API int32_t KYRFileRename(const char *new_name, const char *old_name);

KYR_END_C

#endif
