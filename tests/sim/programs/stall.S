@ Waits for a byte, then stops reading the line for a while (a loop of
@ 4 million turns, some 0.3 s at the boot clock, far longer than the 40
@ bytes the tests send after the first take), then echoes every byte as it
@ comes; forever.
#include "sim/harness/uart_routines.inc"
        .syntax unified
        .arm
        .global _start
        .text
_start:
        bl      getc
        ldr     r4, =4000000
spin:
        subs    r4, r4, #1
        bne     spin
echo:
        bl      getc
        bl      putc
        b       echo

        UART_ROUTINES
