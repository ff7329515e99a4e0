/* An MZ executable with one code segment and one data segment, no relocations.
 *
 *   file:    MZ header (32 bytes) | code | data
 *   memory:  PSP | code (CS:0000, at most 64 KB) | data, bss, stack (DS = SS = ES:0000, at most 64 KB)
 *
 * The header's SS is the data segment relative to the load segment; DOS adds the
 * load segment to CS and SS, so nothing in the image needs a fix-up. SP starts at
 * the top of the stack reserve, which lies right after .bss. The data segment
 * begins with 16 zero bytes, so that no object has the address 0 (a null pointer)
 * and a store through a null pointer is seen at exit.
 *
 * Code and data both start at offset 0, so their addresses overlap in the ELF
 * file: the build links with --no-check-sections. --orphan-handling=error makes
 * any section this script does not place (exception tables, .ctors, TLS) fail
 * the link instead of landing somewhere wrong.
 *
 * PELLUM_STACK_SIZE (bytes, a multiple of 16) comes from the build (--defsym), and
 * so does PELLUM_DOS_INITIALISERS: 0 refuses the link of a program with a static
 * initialised at run time (.init_array) or a guarded one (a guard variable), which
 * the core must never have; 1 lets a test program of start-up have them.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .mzheader 0 : AT(0)
  {
    SHORT(0x5A4D)                          /* "MZ" */
    SHORT(__dos_file_bytes % 512)          /* bytes in the last page (0: full) */
    SHORT((__dos_file_bytes + 511) / 512)  /* pages of 512 bytes */
    SHORT(0)                               /* relocations */
    SHORT(2)                               /* header size in paragraphs */
    SHORT(__dos_extra_paragraphs)          /* memory needed beyond the image */
    SHORT(0xFFFF)                          /* all memory: start-up shrinks it */
    SHORT(__dos_data_paragraph)            /* SS, relative to the load segment */
    SHORT(__stack_top)                     /* SP */
    SHORT(0)                               /* checksum, unused */
    SHORT(_start)                          /* IP */
    SHORT(0)                               /* CS, relative */
    SHORT(0x1C)                            /* relocation table (empty) */
    SHORT(0)                               /* overlay number */
    LONG(0)                                /* up to 32 bytes */
  }

  .text 0 : AT(0x20)
  {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __dos_code_bytes = SIZEOF(.text);
  __dos_data_paragraph = __dos_code_bytes / 16;

  .data 0 : AT(0x20 + __dos_code_bytes)
  {
    __dos_null_guard = .;
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
    *(.data .data.*)
    . = ALIGN(2);
  }
  __dos_data_bytes = SIZEOF(.data);
  __dos_file_bytes = 0x20 + __dos_code_bytes + __dos_data_bytes;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    /* Guard variables, each in a section of its own (-fdata-sections). */
    __dos_guards_start = .;
    *(.bss._ZGV*)
    __dos_guards_end = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  .stack (NOLOAD) :
  {
    __stack_bottom = .;
    . += PELLUM_STACK_SIZE;
    __stack_top = .;
  }
  __dos_data_paragraphs = (__stack_top + 15) / 16;

  ASSERT(PELLUM_DOS_INITIALISERS || __init_array_end == __init_array_start,
         "a static initialised at run time (.init_array): the program must be constant-initialised")
  ASSERT(PELLUM_DOS_INITIALISERS || __dos_guards_end == __dos_guards_start,
         "a guarded static (a function-local static initialised at run time): it must be constant-initialised")
  __dos_extra_paragraphs = (__stack_top - __dos_data_bytes + 15) / 16;

  /* Tables of dynamic linking that a static, position-dependent link leaves empty. */
  .got 0 (NOLOAD) : { *(.got) *(.got.plt) *(.igot.plt) *(.iplt) *(.plt) }
  ASSERT(SIZEOF(.got) == 0, "a GOT or PLT entry: is some code built with -fpic?")

  /* Kept in the ELF file for the debugger and the layout check; never loaded. */
  .comment 0 : { *(.comment) }
  .symtab 0 : { *(.symtab) }
  .strtab 0 : { *(.strtab) }
  .shstrtab 0 : { *(.shstrtab) }
  .debug_info 0 : { *(.debug_info) }
  .debug_abbrev 0 : { *(.debug_abbrev) }
  .debug_line 0 : { *(.debug_line) }
  .debug_line_str 0 : { *(.debug_line_str) }
  .debug_str 0 : { *(.debug_str) }
  .debug_aranges 0 : { *(.debug_aranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_frame 0 : { *(.debug_frame) }

  /DISCARD/ : { *(.rel.*) *(.note.GNU-stack) *(.note.gnu.property) *(.eh_frame) }
}
