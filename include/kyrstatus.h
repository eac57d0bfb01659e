/* Questions and messages of the status window and the dialog shell.
   Includable from C. */
#ifndef KYRSTATUS_H
#define KYRSTATUS_H

#include "kyrcommon.h"

KYR_BEGIN_C

/* Yes/No question; true for Yes. */
KYR_API int32_t StatusAsk(const char *question, int32_t default_no);
/* Message box, with the error icon when error is set. */
KYR_API int32_t StatusMessage(const char *text, int32_t error);

#define KYR_ASK_NO 0
#define KYR_ASK_YES 1
#define KYR_ASK_CANCEL 2
/* Flags from 32 to 63 add Cancel; flags mod 32 picks the default button:
   0 the second, 2 the third, anything else the first. */
KYR_API int32_t KYRDialogAsk(const char *text, int32_t flags);

KYR_END_C

#endif
