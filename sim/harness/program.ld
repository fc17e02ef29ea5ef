/* Small test programs for the emulator: one flat image linked at 0. */
ENTRY(_start)
SECTIONS
{
  . = 0;
  .text : { *(.text*) *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) }
}
