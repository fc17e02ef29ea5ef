@ Echo with increment: restarts the UART, waits for a byte, sends it back
@ plus one; forever.
#include "sim/harness/uart_routines.inc"
        .syntax unified
        .arm
        .global _start
        .text
_start:
        ldr     r4, =UART
        mov     r5, #0xD0
        orr     r6, r5, #0x8000
loop:
        strh    r5, [r4]            @ restart: 0x00D0, 0x80D0, 0x00D0
        strh    r6, [r4]
        strh    r5, [r4]
        bl      getc
        add     r0, r0, #1
        and     r0, r0, #0xFF
        bl      putc
        b       loop

        UART_ROUTINES
