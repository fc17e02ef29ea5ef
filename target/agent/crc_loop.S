@ The inner loop of the flash checksums (CRC-16 and CRC-32 alike: the
@ reflected update step is the same for both, only the table differs), in
@ ARM state: one table lookup per byte from a table of 32-bit entries, so
@ that the scaled register offset of ldr indexes it directly. Bytes up to
@ a word boundary one at a time, then whole words, one bus read a word
@ (little-endian: the low byte first), then the last bytes one at a time.
@ Four instructions a byte in the word loop, plus the word's load and the
@ loop test.
@
@ uint32_t CrcLoop(const volatile uint8_t* p, uint32_t count, uint32_t crc,
@                  const uint32_t* table)
@ Returns crc folded over the count bytes from p.
        .syntax unified
        .arm
        .section .text.CrcLoop, "ax"
        .global CrcLoop
        .type CrcLoop, %function

@ Folds the byte in bits 7..0 of \byte (other bits ignored) into r2.
        .macro  FOLD byte
        eor     r4, r2, \byte
        and     r4, r4, #0xFF
        ldr     r4, [r3, r4, lsl #2]
        eor     r2, r4, r2, lsr #8
        .endm

@ Folds the r12 bytes at r0 into r2 one at a time, advancing r0.
        .macro  BYTES
        cmp     r12, #0
        beq     2f
1:      ldrb    r5, [r0], #1
        FOLD    r5
        subs    r12, r12, #1
        bne     1b
2:
        .endm

CrcLoop:
        push    {r4, r5}
        rsb     r12, r0, #0             @ bytes before the next word boundary
        and     r12, r12, #3
        cmp     r12, r1
        movhi   r12, r1
        sub     r1, r1, r12
        BYTES                           @ the head
        movs    r12, r1, lsr #2         @ whole words
        beq     4f
3:      ldr     r5, [r0], #4
        FOLD    r5
        FOLD    "r5, lsr #8"
        FOLD    "r5, lsr #16"
        FOLD    "r5, lsr #24"
        subs    r12, r12, #1
        bne     3b
4:      and     r12, r1, #3
        BYTES                           @ the tail
        mov     r0, r2
        pop     {r4, r5}
        bx      lr
        .size CrcLoop, . - CrcLoop
