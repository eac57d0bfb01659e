/* Text, switch, path and number helpers of kyrutil. Includable from C.

   Texts are nul-terminated single-byte strings, changed in place where a
   call says so. A blank is a byte from 1 to 32; every other byte, 128 and
   above included (UTF-8 names), is a word character.

   A switch is a slash, a letter and, for valued switches, the value written
   straight after the letter; `/-X` cancels earlier X switches. Letters are
   passed in upper case. The scanners never look inside a double-quoted run,
   so quoted paths survive them.

   Buffers: paths are KYR_PATH_SIZE bytes. Out texts are sized as each call
   says; where nothing is said the call never writes more than the length of
   its input text plus the nul. */
#ifndef KYRSTRING_H
#define KYRSTRING_H

#include "kyrcommon.h"

KYR_BEGIN_C

#define KYR_PATH_SIZE 256
#define KYR_COMMANUM_SIZE 27     /* 20 digits, 6 commas, nul */
#define KYR_U32TOA_SIZE 11       /* 10 digits, nul */
#define KYR_ELAPSED_SIZE 22      /* "1193 hours 59 minutes" and nul */

/* A program window, named by the number of its local socket (what /# carries
   on a command line); 0 is none. */
typedef uint32_t KYRWindow;

KYR_API void Trim(char *text);
/* Also strips bytes above 127 at both ends. */
KYR_API void TrimAscii(char *text);
KYR_API void TrimL(char *text);
/* Cut the first word (with a following comma) off text into word. */
KYR_API void GetAndRemoveFirst(char *word, char *text);
/* As GetAndRemoveFirst; a word in double quotes runs to the closing quote. */
KYR_API void GetAndRemoveFirstQuoted(char *word, char *text);
KYR_API void RemoveQuotes(char *text);

/* Switch readers: they remove what they read; absent or unfit, the text
   stays as it was and the default is the answer. GetSwitchStr's value holds
   at most the longer of text and default. */
KYR_API int32_t GetSwitch(char *text, int32_t letter);
KYR_API int32_t GetSwitchNum(char *text, int32_t letter, int32_t default_value);
KYR_API int32_t GetSwitchStr(char *text, int32_t letter, char *value, const char *default_value);
KYR_API void GetSwitchFractional(char *text, int32_t letter, int32_t *numerator,
                                 uint32_t *denominator, int32_t default_numerator,
                                 uint32_t default_denominator);
KYR_API void RemoveMinusSwitches(char *text);

/* Fractions: signed numerator, unsigned denominator, reduced, keeping the sign. */
KYR_API void GCDNums(int32_t *numerator, uint32_t *denominator);
/* "25", "29.97", "30000;1001" (a ratio), "-3". Answers the first character
   not consumed. */
KYR_API char *atofr(const char *text, int32_t *numerator, uint32_t *denominator);

/* Unsigned decimal; answers the address of the nul. */
KYR_API char *U32toa(char *out, uint32_t value);
/* atol, saturated to the signed 32-bit range (answered as its bit pattern). */
KYR_API uint32_t atoU32(const char *text);
KYR_API char *findchar(const char *text, int32_t character);
/* "1 minute 1 second" and the like (KYR_ELAPSED_SIZE bytes). */
KYR_API char *GetElapsedTime(char *out, uint32_t milliseconds);
/* 1234567 -> "1,234,567" (KYR_COMMANUM_SIZE bytes). */
KYR_API char *CommaNum(char *out, uint64_t value);
/* Frame-rate code (frames per second, or minus milliseconds, or minus
   1/100000 s below -1500) to a frame duration in 1/100000 s, at least 5. */
KYR_API int32_t MakeFrameRate(int32_t code);

/* Paths (KYR_PATH_SIZE bytes, POSIX: '/' separates, no drive letters). */
KYR_API void AddBackslash(char *path);
/* The extension's dot in the last name of path, or null. A leading dot
   names a dot-file and is no extension. */
KYR_API char *HasExtension(const char *path);
KYR_API void ExpandFileName(char *path);
KYR_API int32_t IsDirectory(char *path, uint8_t change_into);
KYR_API void GetFilePieces(char *path, uint8_t want_drive, uint8_t want_folder,
                           uint8_t want_name, uint8_t want_extension);
KYR_API int32_t GetDrive(char *path);
/* folder (ending in '/') followed by an 8.3 name made of prefix and value. */
KYR_API char *GetTempName(char *out, const char *folder, const char *prefix, uint32_t value);
KYR_API uint64_t kyrfilesize(const char *name);

/* Files and messages. */
/* True to go ahead: the name is free, or the user agreed to replace it. */
KYR_API int32_t overwrite(const char *name, int32_t use_dialog);
/* True when input and output name different files. */
KYR_API int32_t CheckForDup(const char *input, const char *output);
/* Sends data with a tag to the program window target; answers its result,
   0 when there is no receiver or it does not answer in time. */
KYR_API uint32_t CopyData(KYRWindow target, KYRWindow sender, uint32_t tag, uint32_t count,
                          const void *data);

KYR_END_C

#endif
