/* The status window, the log and the dialog shell of kyrutil. Includable
   from C.

   There is one status window and one dialog per process. Their calls belong
   to the thread that opened them; calls from other threads are handed to
   that thread and wait for it (it serves them whenever it handles its
   window's events). With a display the windows are Qt widgets; without one
   the terminal serves: the status line on stderr, questions on /dev/tty
   (the default answer when there is none), Ctrl-C asks to cancel, and Done
   waits are skipped. */
#ifndef KYRSTATUS_H
#define KYRSTATUS_H

#include "kyrcommon.h"
#include "kyrstring.h"

KYR_BEGIN_C

/* What a tool module supplies to its windows. */
typedef struct KYRModule {
  /* The dialog's title; the form may set another. */
  const char *dialog_title;
  /* Builds the dialog's form into dialog (a QDialog *: a Qt Designer
     form's setupUi, or widgets made by hand); answers nonzero when it was
     made. Null: the module has no dialog. Every button whose int property
     "kyrId" is set sends that id to the command callback; the Cancel button
     has the id 2. Without a display it is never called. */
  int32_t (*make_dialog)(void *dialog, void *context);
  void *context;
} KYRModule;

/* The status window's texts are shortened to this many bytes on the window
   (questions and messages are shown whole in their boxes). */
#define KYR_STATUS_TEXT_MAX 95
/* The dialog's caption is shortened to this many bytes. */
#define KYR_DIALOG_CAPTION_MAX 255

/* The report the status window sends its parent when it closes: the tag of
   its CopyData, with "title - second line\r\n  status text" and the nul. */
#define KYR_STATUS_REPORT_TAG 0x1234
/* The notice (a plain message) the parent gets when the user restores the
   minimised status window. */
#define KYR_STATUS_RESTORE_NOTICE 0x900

typedef void (*KYRStatusCancel)(void);

/* Stores the module, the parent window (0: none) and the auto-close flag;
   call before StatusOpen. Answers the module. */
KYR_API const KYRModule *StatusInit(const KYRModule *module, KYRWindow parent, int32_t auto_close);
/* Makes the window, hidden until the first StatusSet. 1, or 0 when it
   cannot be made or one is already open. The cancelled flag, once set,
   stays set: a later window of the process starts cancelled. */
KYR_API int32_t StatusOpen(const char *title, const char *second_line, KYRStatusCancel cancel);
KYR_API void StatusSet(const char *text);
/* Handles the window's waiting events; nonzero when they ended the window. */
KYR_API int32_t StatusCheck(void);
/* Yes/No question; true for Yes. */
KYR_API int32_t StatusAsk(const char *question, int32_t default_no);
/* Asks "Do you want to cancel?" unless already cancelled; answers the
   cancelled flag. Yes runs the cancel callback, once. */
KYR_API int32_t StatusDoCancel(void);
/* Message box captioned with the window's title, with the error icon when
   error is set. Answers as StatusCheck. */
KYR_API int32_t StatusMessage(const char *text, int32_t error);
KYR_API int32_t StatusMessageTitle(const char *text, const char *caption, int32_t error);
/* The status window (the process id names it) when it is shown, else the
   parent window. */
KYR_API KYRWindow StatusGetHWND(void);
/* Reports to the parent (waiting at most a few seconds for it), then with
   wait set and auto-close off shows "&Done" until the user presses it or
   closes the window; then destroys the window. 1 when a window had been
   opened, else 0. */
KYR_API int32_t StatusClose(int32_t wait);

/* Appends text to the file (made when missing); no line end is added. */
KYR_API void LogString(const char *file, const char *text);

/* The dialog shell. */
typedef void *KYRDialog; /* the QDialog * under Qt; a token without a display */
typedef int32_t (*KYRDialogWork)(void *argument, KYRDialog dialog);
/* 0 lets the shell destroy the dialog (for commands) or the session end. */
typedef int32_t (*KYRDialogCommand)(int32_t id, KYRDialog dialog);
/* Sees the events first; nonzero answers the event and skips the shell's
   handling. Under Qt the events with a Windows counterpart arrive with its
   message number: close 0x0010 (wparam 0), command 0x0111 (wparam the
   control id), timer 0x0113 (wparam 1) and the shell's done message 0x8C88
   (wparam the dialog); lparam is 0. */
typedef intptr_t (*KYRDialogFilter)(KYRDialog dialog, uint32_t message, uintptr_t wparam,
                                    intptr_t lparam);
typedef void (*KYRDialogTimer)(KYRDialog dialog);

#define KYR_WM_CLOSE 0x0010
#define KYR_WM_COMMAND 0x0111
#define KYR_WM_TIMER 0x0113
#define KYR_DIALOG_DONE_MESSAGE 0x8C88
#define KYR_IDCANCEL 2

/* Show commands. */
#define KYR_SW_HIDE 0
#define KYR_SW_SHOWNORMAL 1
#define KYR_SW_SHOWMINIMIZED 2
#define KYR_SW_SHOWMAXIMIZED 3

/* Runs the tool: makes the module's dialog, runs work(argument, dialog) on a
   second thread and serves the dialog until it is gone and the work has
   ended. The work's result, or 0 when the dialog cannot be made ("Couldn't
   create window." is shown and the work never starts). A nonzero result
   closes the dialog; 0 (without auto-close) leaves it titled "X - Done!"
   with "&Done" until the user closes it. */
KYR_API int32_t KYRDialogInit(const KYRModule *module, KYRWindow parent, void *argument,
                              int32_t show, int32_t auto_close, KYRDialogWork work,
                              KYRDialogCommand command);

#define KYR_ASK_NO 0
#define KYR_ASK_YES 1
#define KYR_ASK_CANCEL 2
/* Flags from 32 to 63 add Cancel; flags mod 32 picks the default button:
   0 the second, 2 the third, anything else the first. */
KYR_API int32_t KYRDialogAsk(const char *text, int32_t flags);
/* OK, with Cancel for flags from 32 to 63 (the default when flags mod 32 is
   2); 0 for OK, 2 otherwise. */
KYR_API int32_t KYRDialogMessage(const char *text, int32_t flags);
/* Answers the filter. */
KYR_API KYRDialogFilter KYRDialogSetFilter(KYRDialogFilter filter);
/* Calls timer with the dialog every milliseconds; 1, or 0 without a dialog. */
KYR_API uint32_t KYRDialogSetTimer(KYRDialogTimer timer, uint32_t milliseconds);

/* One-time set-up of the AVI and imaging layers. */
KYR_API void KYRAVIInit(void);
KYR_API int32_t KYRVICInit(void);

KYR_END_C

#endif
