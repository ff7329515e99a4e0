// The program's own INT 23h (Ctrl-C, Ctrl-Break) and INT 24h (critical
// error) handlers. DOS puts the previous ones back from the PSP when the
// program ends, so they are installed and never removed.
//
// INT 24h answers "fail": the DOS call that met the error (a drive not ready,
// a write-protected disk) returns with carry set, and the run ends on its
// fatal path naming the file, instead of DOS asking "Abort, Retry, Fail?"
// over the status panel.
//
// INT 23h notes the request in the code segment and returns with IRET, so
// DOS carries on with the call it was in; the keyboard poll before the next
// user sees the note and ends the run as ESC does.
        .code16
        .section .text.dos_handlers, "ax", @progbits
        .globl  DosBreakHandler, DosCriticalHandler, dosBreakRequested

dosBreakRequested:
        .byte   0
        .balign 2

DosBreakHandler:
        movb    $1, %cs:dosBreakRequested
        iret

DosCriticalHandler:
        movb    $3, %al                 // fail the call
        iret

        .section .note.GNU-stack, "", @progbits
