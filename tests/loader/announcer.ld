/* A stand-in for the flash agent in the loader tests: written to address 0
   through the loader and started there in ARM state. */
ENTRY(_start)

MEMORY {
  IMAGE (rwx) : ORIGIN = 0x00000000, LENGTH = 0x7400
}

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    *(.data .data.*)
    . = ALIGN(4);
  } > IMAGE
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > IMAGE
  __stack_top = 0x8000;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
