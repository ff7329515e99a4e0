// Entry of every DOS program of ours, at CS:0000.
//
// DOS enters an MZ program with DS = ES = the PSP and SS:SP from the header
// (the data segment, the top of the stack reserve). The C++ code compiled with
// -m16 addresses the stack through ESP and all data through DS, ES (string
// instructions) and SS alike, so before any of it runs: DS = ES = SS, ESP's
// high half clear, .bss zero, the command tail and the DTA in our own segment.
        .code16
        .section .text.start, "ax", @progbits
        .globl _start
_start:
        movw    %ds, %dx                // the PSP, kept in DX until .bss is clear
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movl    $__stack_top, %esp      // SP from the header, and the high half zero
        cld

        // .bss, then the stack reserve filled with a pattern: how deep the
        // stack went is read off it, and its lowest bytes must keep it.
        // (32-bit immediates: a program too large for its segment then still
        // links, and the build's layout check says what is too large.)
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        rep stosb
        movl    $__stack_bottom, %edi
        movl    $__stack_top, %ecx
        subl    %edi, %ecx
        movb    $0x5A, %al
        rep stosb
        movw    %dx, __dos_psp

        // The command tail: a length at PSP:0080, the text from PSP:0081. The
        // DTA of a new program is PSP:0080 too, so the first directory search
        // would overwrite the tail: copy it first, then move the DTA to ours.
        pushw   %ds
        movw    %dx, %ds
        movzbw  0x80, %cx
        cmpw    $127, %cx
        jbe     1f
        movw    $127, %cx
1:      movw    $0x81, %si
        movw    $__dos_command_tail, %di
        rep movsb
        popw    %ds
        movb    $0, (%di)
        subw    $__dos_command_tail, %di
        movzwl  %di, %esi               // the length copied; DOS keeps SI, and so does C++

        movb    $0x1A, %ah              // set DTA: DS:DX
        movw    $__dos_dta, %dx
        int     $0x21

        // Give DOS back everything above the stack, so that function 48h has
        // memory to hand out: the block is PSP..end of the data segment.
        movw    __dos_psp, %es
        movw    %ss, %bx
        subw    __dos_psp, %bx
        addw    $__dos_data_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        movw    %ss, %ax
        movw    %ax, %es

        // Static initialisers, in link order (cdecl: EBX, ESI, EDI, EBP survive a call).
        movl    $__init_array_start, %ebx
2:      cmpl    $__init_array_end, %ebx
        jae     3f
        calll   *(%ebx)
        addl    $4, %ebx
        jmp     2b
3:
        pushl   %esi                    // length
        pushl   $__dos_command_tail     // text, NUL-terminated
        calll   DosMain
        pushl   %eax
        calll   DosExit                 // does not return
        hlt

        .section .bss.start, "aw", @nobits
        .globl  __dos_psp, __dos_command_tail, __dos_dta
        .balign 2
__dos_psp:
        .skip   2
__dos_command_tail:
        .skip   128
__dos_dta:
        .skip   128

        .section .note.GNU-stack, "", @progbits
