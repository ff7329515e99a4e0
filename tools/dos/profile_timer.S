// The resident half of PROFILE.EXE: an INT 08h handler, with the timer
// running fast, that stores where each tick found the processor (IP, CS)
// in a buffer of DOS memory until the buffer is full. It acknowledges the
// tick itself and does not chain: the BIOS clock stands still meanwhile.
        .code16
        .section .text.profile_timer, "ax", @progbits
        .globl  ProfileHandler, profileSegment, profileCount, profileLimit

profileSegment:                         // the buffer, 4 bytes a sample
        .word   0
profileCount:
        .word   0
profileLimit:
        .word   0

ProfileHandler:
        pushw   %ax
        pushw   %di
        pushw   %es
        pushw   %bp
        movw    %sp, %bp
        movw    %cs:profileCount, %di
        cmpw    %cs:profileLimit, %di
        jae     1f
        incw    %cs:profileCount
        shlw    $2, %di
        movw    %cs:profileSegment, %ax
        movw    %ax, %es
        movw    8(%bp), %ax             // the IP of the interrupted code
        movw    %ax, %es:(%di)
        movw    10(%bp), %ax            // its CS
        movw    %ax, %es:2(%di)
1:      movb    $0x20, %al              // end of interrupt
        outb    %al, $0x20
        popw    %bp
        popw    %es
        popw    %di
        popw    %ax
        iret

        .section .note.GNU-stack, "", @progbits
