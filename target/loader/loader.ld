/* The stage-one loader: placed at address 0 by the boot ROM, it moves its
   image to 0x7400 and runs there. Code, data and stack stay inside
   0x7400..0x7FFF; everything below 0x7400 is left to the agent. */
ENTRY(_start)

MEMORY {
  LOADER (rwx) : ORIGIN = 0x00007400, LENGTH = 0x8000 - 0x7400
}

SECTIONS {
  /* Where the boot ROM places the image; the start-up copies from here and
     the announcement checksums the bytes found here. */
  __boot_image = 0;

  .text : {
    __image_start = .;
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.glue_7 .glue_7t .v4_bx)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    *(.data .data.*)
    . = ALIGN(4);
    __image_end = .;
  } > LOADER

  /* Zero-initialised data directly behind the image, the request buffer
     last; the start-up clears it after the move, which also wipes what the
     last 32-byte block carried beyond the image. */
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss.*ReplyBuffer*)
    *(.bss.*ReceivedLength*)
    *(.bss.*RequestBuffer*)
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > LOADER

  /* The stack grows down from the top of the loader's memory; the build
     check keeps __stack_size bytes free for it above the data. */
  __stack_top = 0x8000;
  __stack_size = 0x100;

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
