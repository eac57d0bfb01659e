/* What the launcher and the batch scheduler (an outside program, kyrbatch)
   agree on. Includable from C.

   The scheduler's window publishes the title KYR_BATCH_TITLE (see the
   suite's messages between programs: a window N listens on N.sock and may
   publish N.title beside it). The launcher sends each candidate the plain
   message KYR_BATCH_RECOGNIZE (a notice: no data) and takes the window
   that answers KYR_BATCH_IDENTITY; it then sends KYR_BATCH_COME_TO_FRONT,
   asking the scheduler to bring its window to the front. Each job line
   travels as a message with the tag KYR_BATCH_LINE_TAG and the text with
   its nul; a non-zero answer means the line was taken. */
#ifndef KYRBATCH_H
#define KYRBATCH_H

#define KYR_BATCH_TITLE "KYR Batch Editor"
#define KYR_BATCH_RECOGNIZE 0x0C4Bu
#define KYR_BATCH_IDENTITY 0x4B594242u
#define KYR_BATCH_COME_TO_FRONT 0x0C4Cu
#define KYR_BATCH_LINE_TAG 1u

#endif
