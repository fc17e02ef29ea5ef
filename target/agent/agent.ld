/* The flash agent: written by the loader to address 0 and started there in
   ARM state. The image must end below the loader at 0x7400; the stack grows
   down from 0x10000. */
ENTRY(_start)

MEMORY {
  IMAGE (rwx) : ORIGIN = 0x00000000, LENGTH = 0x7400
  RAM   (rw)  : ORIGIN = 0x00007400, LENGTH = 0x10000 - 0x7400
}

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    *(.data .data.*)
    . = ALIGN(4);
  } > IMAGE
  __image_end = .;

  /* Zero-initialised data follows the image. */
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > IMAGE

  __stack_top = 0x10000;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
