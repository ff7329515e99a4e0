// The resident half of KEYS.EXE /T:n: an INT 1Ch handler that counts timer
// ticks down and, at zero, puts its keys into the BIOS keyboard ring, then
// only passes each tick on. It runs inside whatever program the tick
// interrupts, so it is plain 16-bit code that keeps every register and
// reaches its data through the segment that installation stored here.
        .code16
        .section .text.key_timer, "ax", @progbits
        .globl  KeyTimerHandler, keyTimerDataSegment, keyTimerPrevious

keyTimerDataSegment:
        .word   0
keyTimerPrevious:                       // offset, segment of the handler before ours
        .word   0, 0

KeyTimerHandler:
        pushw   %ds
        pushw   %es
        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %si
        pushw   %di
        movw    %cs:keyTimerDataSegment, %ds
        cmpw    $0, keyTimerTicks
        je      .Lchain                 // fired already
        decw    keyTimerTicks
        jnz     .Lchain

        movw    $0x40, %ax
        movw    %ax, %es
        movw    %es:0x80, %ax           // the ring's start and end; old BIOSes leave them 0
        orw     %ax, %ax
        jnz     1f
        movw    $0x1E, %ax
        movw    %ax, %es:0x80
        movw    $0x3E, %es:0x82
1:      movw    keyTimerCount, %cx
        movw    $keyTimerKeys, %si
        cld
.Lnext: jcxz    .Lchain
        lodsw                           // the key: scan code in AH, character in AL
        movw    %es:0x1C, %bx           // tail: where the key goes
        leaw    2(%bx), %di
        cmpw    %es:0x82, %di
        jb      2f
        movw    %es:0x80, %di
2:      cmpw    %es:0x1A, %di           // full: one past the tail is the head
        je      .Lchain
        movw    %ax, %es:(%bx)
        movw    %di, %es:0x1C
        decw    %cx
        jmp     .Lnext

.Lchain:
        popw    %di
        popw    %si
        popw    %cx
        popw    %bx
        popw    %ax
        popw    %es
        popw    %ds
        ljmpw   *%cs:keyTimerPrevious

        .section .note.GNU-stack, "", @progbits
