/* The door as a DOS .COM: one segment, the image loaded at 100h after the program segment
   prefix. The file (objcopy -O binary of what this links) holds code and initialised data; the
   zeroed data and the stack follow it in memory, and the start code cuts the program's block to
   their end. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

STACK_SIZE = 6144;

SECTIONS
{
  . = 0x100;
  .text : {
    *(.text.brivet_start)
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    brivet_init_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    brivet_init_end = .;
  }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : {
    __brivet_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __brivet_bss_end = .;
  }
  . = ALIGN(16);
  . = . + STACK_SIZE;
  __brivet_stack_top = .;
  __brivet_paragraphs = (__brivet_stack_top + 15) / 16;
  ASSERT(__brivet_stack_top <= 0xFFF0, "the door does not fit one 64 KB segment")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.debug*) *(.gnu*) }
}
