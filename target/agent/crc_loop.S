@ The CRC-16 inner loop of the flash checksum, in ARM state: one table
@ lookup per byte from a table of 32-bit entries, so that the scaled
@ register offset of ldr indexes it directly. Four bytes per pass, the loop
@ test at the bottom: five instructions a byte and two a pass.
@
@ uint32_t CrcLoop(const volatile uint8_t* p, uint32_t count, uint32_t crc,
@                  const uint32_t* table)
@ Returns crc folded over the count bytes from p.
        .syntax unified
        .arm
        .section .text.CrcLoop, "ax"
        .global CrcLoop
        .type CrcLoop, %function
CrcLoop:
        push    {r4}
        ands    r12, r1, #3             @ bytes before the four-byte passes
        beq     2f
1:      ldrb    r4, [r0], #1
        eor     r4, r4, r2
        and     r4, r4, #0xFF
        ldr     r4, [r3, r4, lsl #2]
        eor     r2, r4, r2, lsr #8
        subs    r12, r12, #1
        bne     1b
2:      movs    r1, r1, lsr #2          @ four-byte passes
        beq     4f
3:      ldrb    r4, [r0], #1
        eor     r4, r4, r2
        and     r4, r4, #0xFF
        ldr     r4, [r3, r4, lsl #2]
        eor     r2, r4, r2, lsr #8
        ldrb    r4, [r0], #1
        eor     r4, r4, r2
        and     r4, r4, #0xFF
        ldr     r4, [r3, r4, lsl #2]
        eor     r2, r4, r2, lsr #8
        ldrb    r4, [r0], #1
        eor     r4, r4, r2
        and     r4, r4, #0xFF
        ldr     r4, [r3, r4, lsl #2]
        eor     r2, r4, r2, lsr #8
        ldrb    r4, [r0], #1
        eor     r4, r4, r2
        and     r4, r4, #0xFF
        ldr     r4, [r3, r4, lsl #2]
        eor     r2, r4, r2, lsr #8
        subs    r1, r1, #1
        bne     3b
4:      mov     r0, r2
        pop     {r4}
        bx      lr
        .size CrcLoop, . - CrcLoop
