@ A programming pass for the benchmark: announces itself with 'R' at the
@ boot ROM's speed, takes a UART divisor (2 bytes, little-endian), answers
@ 'D' and switches to it; then, block after block, receives 1024 bytes and
@ programs them into the unlock-cycle flash on chip select 0 (16-bit bus)
@ from a routine copied into RAM, polling DQ7; answers 'K' per block, or
@ 'E' when a word failed.
#include "sim/harness/uart_routines.inc"
        .syntax unified
        .arm
        .equ CS0_CONFIG, 0x80090000
        .equ RAM_CODE, 0x8000
        .equ BUFFER, 0x9000
        .equ BLOCK, 1024
        .global _start
        .text
_start:
        ldr     sp, =0x10000
        adr     r1, program_words
        adr     r2, program_words_end
        ldr     r3, =RAM_CODE
1:      ldr     r0, [r1], #4
        str     r0, [r3], #4
        cmp     r1, r2
        blo     1b
        ldr     r1, =CS0_CONFIG
        ldrh    r0, [r1]
        orr     r0, r0, #0x10
        strh    r0, [r1]
        mov     r0, #'R'
        bl      putc
        bl      getc
        mov     r8, r0
        bl      getc
        orr     r8, r8, r0, lsl #8
        mov     r0, #'D'
        bl      putc
        ldr     r3, =UART
2:      ldrh    r1, [r3, #2]
        tst     r1, #0x40
        bne     2b
        strh    r8, [r3, #8]
        mov     r8, #0x40000000     @ next flash address
block:
        ldr     r9, =BUFFER
        add     r10, r9, #BLOCK
3:      bl      getc
        strb    r0, [r9], #1
        cmp     r9, r10
        blo     3b
        mov     r0, r8
        ldr     r1, =BUFFER
        mov     r2, #BLOCK / 2
        ldr     r3, =RAM_CODE
        mov     lr, pc
        bx      r3
        cmp     r0, #0
        moveq   r0, #'E'
        movne   r0, #'K'
        bl      putc
        add     r8, r8, #BLOCK
        b       block

@ program_words(r0 = flash address, r1 = source, r2 = word count) -> r0 1/0.
@ Position independent; runs from RAM.
program_words:
        str     lr, [sp, #-4]!
        mov     r4, #0x40000000
        add     r5, r4, #0xAA00
        add     r5, r5, #0xAA       @ command address
        add     r6, r4, #0x5500
        add     r6, r6, #0x54       @ second unlock address
        mov     r7, #0xAA00
        orr     r7, r7, #0xAA
        mov     r9, #0x5500
        orr     r9, r9, #0x55
        mov     r10, #0xA000
        orr     r10, r10, #0xA0
        mov     r11, #0xF000
        orr     r11, r11, #0xF0
word:
        ldrh    r3, [r1], #2
        strh    r7, [r5]
        strh    r9, [r6]
        strh    r10, [r5]
        strh    r3, [r0]
poll:
        ldrh    r12, [r0]
        eor     lr, r12, r3
        tst     lr, #0x80
        beq     done
        tst     r12, #0x20
        beq     poll
        ldrh    r12, [r0]
        eor     lr, r12, r3
        tst     lr, #0x80
        beq     done
        strh    r11, [r4]
        mov     r0, #0
        b       leave
done:
        add     r0, r0, #2
        subs    r2, r2, #1
        bne     word
        mov     r0, #1
leave:
        ldr     pc, [sp], #4
program_words_end:

        UART_ROUTINES
