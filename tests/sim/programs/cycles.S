@ Timed loops: receives a loop selector and a count k, runs k x 4096 rounds
@ of that loop and sends 'D'.
@   'a': subs, bne in ARM state            (4 cycles a round)
@   't': subs, bne in Thumb state          (4 cycles a round)
@   'l': ldr from RAM, subs, bne           (7 cycles a round)
@   'f': ldrh from the flash window, subs, bne (7 cycles plus the window's
@        wait states a round)
#include "sim/harness/uart_routines.inc"
        .syntax unified
        .arm
        .equ FLASH, 0x40000000
        .global _start
        .text
_start:
        ldr     sp, =0x10000
next:
        bl      getc
        mov     r4, r0
        bl      getc
        lsl     r0, r0, #12
        ldr     r2, =word
        ldr     r5, =FLASH
        cmp     r4, #'t'
        beq     thumb
        cmp     r4, #'l'
        beq     load
        cmp     r4, #'f'
        beq     flash
1:      subs    r0, r0, #1
        bne     1b
        b       done
load:
1:      ldr     r1, [r2]
        subs    r0, r0, #1
        bne     1b
        b       done
flash:
1:      ldrh    r1, [r5]
        subs    r0, r0, #1
        bne     1b
        b       done
thumb:
        adr     r1, thumb_loop + 1
        mov     lr, pc
        bx      r1
done:
        mov     r0, #'D'
        bl      putc
        b       next

        .thumb
        .balign 4
thumb_loop:
1:      subs    r0, #1
        bne     1b
        bx      lr
        .arm
        .balign 4
word:   .word   0
        UART_ROUTINES
