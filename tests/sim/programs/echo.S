@ Echo with increment: restarts the UART, waits for a byte, sends it back
@ plus one; forever.
        .syntax unified
        .arm
        .equ UART, 0x80030000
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
1:      ldrh    r0, [r4, #2]
        tst     r0, #0x10
        beq     1b
        ldrh    r1, [r4, #6]
        add     r1, r1, #1
        and     r1, r1, #0xFF
2:      ldrh    r0, [r4, #2]
        tst     r0, #0x40
        bne     2b
        strh    r1, [r4, #4]
        b       loop
        .ltorg
