@ Clock switch: receives a message count and 8 synthesizer message bytes,
@ sends the message to the synthesizer port, switches the clocks over, sets
@ the UART divisor to 1280 and then echoes bytes plus one.
#include "sim/harness/uart_routines.inc"
        .syntax unified
        .arm
        .equ SYNTH, 0x80020000
        .equ CLOCKS, 0x80010000
        .global _start
        .text
_start:
        ldr     sp, =0x10000
        bl      getc
        mov     r8, r0              @ count
        sub     sp, sp, #8
        mov     r9, #0
1:      bl      getc
        strb    r0, [sp, r9]
        add     r9, r9, #1
        cmp     r9, #8
        blo     1b
        ldr     r4, =SYNTH
        ldr     r0, =0x0880
        strh    r0, [r4, #0xC]
        mov     r9, #0
        sub     r10, r8, #1
2:      cmp     r9, r10
        bhs     3f
        ldrb    r0, [sp, r9]
        strh    r0, [r4]
        add     r9, r9, #1
        b       2b
3:      ldrb    r0, [sp, r10]
        strh    r0, [r4, #4]
        ldr     r4, =CLOCKS
        mov     r0, #0x40
        add     r1, r4, #0x200
        strh    r0, [r1, #8]        @ 0x80010208: clock select
        mov     r0, #8
        strh    r0, [r1, #0x20]     @ 0x80010220
        ldr     r4, =UART
        mov     r0, #0x500
        strh    r0, [r4, #8]        @ divisor 1280
echo:
        bl      getc
        add     r0, r0, #1
        and     r0, r0, #0xFF
        bl      putc
        b       echo

        UART_ROUTINES
