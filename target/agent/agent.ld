/* The flash agent: written by the loader to address 0 and started there in
   ARM state. The image must end below the loader at 0x7400; the stack grows
   down from 0x10000. The routine blocks for the RAM code area are kept in
   the image, each between its start and end symbols, and copied out by
   identification. */
ENTRY(_start)

MEMORY {
  RAM (rwx) : ORIGIN = 0x00000000, LENGTH = 0x10000
}

SECTIONS {
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(4);
    __ramcode_common_start = .;
    KEEP(*(.ramcode.common))
    __ramcode_common_end = .;
    . = ALIGN(4);
    __ramcode_idread16_start = .;
    KEEP(*(.ramcode.idread16))
    __ramcode_idread16_end = .;
    . = ALIGN(4);
    __ramcode_idread32_start = .;
    KEEP(*(.ramcode.idread32))
    __ramcode_idread32_end = .;
    . = ALIGN(4);
    __ramcode_unlock16_start = .;
    KEEP(*(.ramcode.unlock16))
    __ramcode_unlock16_end = .;
    . = ALIGN(4);
    __ramcode_unlock32_start = .;
    KEEP(*(.ramcode.unlock32))
    __ramcode_unlock32_end = .;
    . = ALIGN(4);
    __ramcode_status16_start = .;
    KEEP(*(.ramcode.status16))
    __ramcode_status16_end = .;
    . = ALIGN(4);
    __ramcode_status32_start = .;
    KEEP(*(.ramcode.status32))
    __ramcode_status32_end = .;
    . = ALIGN(4);
    *(.rodata .rodata.*)
    . = ALIGN(4);
    *(.data .data.*)
    . = ALIGN(4);
  } > RAM
  __image_end = .;

  /* Zero-initialised data follows the image. */
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  __stack_top = 0x10000;
  __stack_size = 0x1000;
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
