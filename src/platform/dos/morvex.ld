/* MORVEX.COM: the code at 0100h of the program's segment, as DOS loads a
   .COM file; the read-only data and the data follow it in the file and are
   moved by the start-up into a data segment of their own (offsets from 0010h
   there, so that no object sits at the null address). The .bss, the heap and
   the stack follow them in the data segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Kept free for the stack at the top of the data segment: the deepest call
   chain in the compiler's call graph (the language menu, with the functions
   the link inlines) takes about 12 KiB. */
__stack_reserve = 0x4000;
/* The least heap worth starting with. */
__heap_minimum = 0x1000;

MEMORY {
  code (rx) : ORIGIN = 0x0100, LENGTH = 0xFF00
  data (rw) : ORIGIN = 0x0010, LENGTH = 0xFFF0
}

SECTIONS {
  .text : {
    *(.startup)
    *(.text .text.*)
  } > code
  __code_end = .;

  /* One output section, so that its image in the file and its place in the
     data segment have the same layout. */
  .data : {
    __data_image_start = .;
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    *(.data .data.*)
    __data_image_end = .;
  } > data AT > code
  __data_image_load = LOADADDR(.data);
  __data_image_size = __data_image_end - __data_image_start;
  __file_end = __data_image_load + __data_image_size;

  .bss (NOLOAD) : {
    . = ALIGN(4);
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > data

  /* The data segment starts at the first paragraph after the file's image,
     so that the image moves up, never down (the start-up copies backwards). */
  __code_paragraphs = (__file_end + 15) >> 4;
  __data_min_paragraphs = (__bss_end + __heap_minimum + __stack_reserve + 15) >> 4;

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.group) *(.debug*)
  }
}

ASSERT(__file_end <= 0xFF00, "MORVEX.COM is larger than a .COM file can be")
ASSERT(__data_min_paragraphs <= 0x1000, "the data, heap and stack do not fit one segment")
