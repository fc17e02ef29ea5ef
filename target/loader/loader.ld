/* Placeholder: replaced by the stage-one loader's own script. */
ENTRY(_start)
SECTIONS {
  . = 0x7400;
  .text : { KEEP(*(.text.start)) *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) }
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.attributes) *(.comment) }
}
