@ Guard probe: waits for a selector byte and does one thing, answering 'K'
@ when it survives:
@   u  read unmapped memory        i  run an ARMv5 instruction (CLZ)
@   w  write into its own code     f  write a flash command from its image
@   r  copy a routine to RAM and write a flash command from there
@   x  read an undecoded register  b  jump back to the boot ROM
@   m  copy itself to 0x4000 and go on there (answers 'M')
@   o  write to address 0
#include "sim/harness/uart_routines.inc"
        .syntax unified
        .arm
        .equ CS0_CONFIG, 0x80090000
        .equ MOVED, 0x4000
        .equ RAM_CODE, 0x8000
        .global _start
        .text
_start:
        ldr     sp, =0x10000
main:
        bl      getc
        cmp     r0, #'u'
        beq     do_unmapped
        cmp     r0, #'i'
        beq     do_invalid
        cmp     r0, #'w'
        beq     do_own_code
        cmp     r0, #'f'
        beq     do_flash_from_image
        cmp     r0, #'r'
        beq     do_flash_from_ram
        cmp     r0, #'x'
        beq     do_register
        cmp     r0, #'b'
        beq     do_boot_rom
        cmp     r0, #'m'
        beq     do_move
        cmp     r0, #'o'
        beq     do_original
        mov     r0, #'?'
        bl      putc
        b       main
ok:
        mov     r0, #'K'
        bl      putc
        b       main

do_unmapped:
        ldr     r1, =0x30000000
        ldr     r0, [r1]
        b       ok
do_invalid:
        .word   0xE16F0F10          @ clz r0, r0
        b       ok
do_own_code:
        adr     r1, _start
        str     r0, [r1]
        b       ok
do_flash_from_image:
        bl      write_enable
        mov     r1, #0x40000000
        mov     r2, #0xF0
        strh    r2, [r1]
        b       ok
do_flash_from_ram:
        bl      write_enable
        adr     r1, ram_routine
        adr     r2, ram_routine_end
        ldr     r3, =RAM_CODE
1:      ldr     r0, [r1], #4
        str     r0, [r3], #4
        cmp     r1, r2
        blo     1b
        ldr     r3, =RAM_CODE
        mov     lr, pc
        bx      r3
        b       ok
do_register:
        ldr     r1, =0x80010008
        ldrh    r0, [r1]
        b       ok
do_boot_rom:
        mov     r1, #0x20000000
        bx      r1
do_move:
        mov     r1, #0
        ldr     r2, =image_end
        ldr     r3, =MOVED
1:      ldr     r0, [r1], #4
        str     r0, [r3], #4
        cmp     r1, r2
        blo     1b
        mov     r0, #'M'
        bl      putc
        ldr     r3, =(MOVED + main)
        bx      r3
do_original:
        mov     r1, #0
        str     r1, [r1]
        b       ok

write_enable:
        ldr     r1, =CS0_CONFIG
        ldrh    r0, [r1]
        orr     r0, r0, #0x10
        strh    r0, [r1]
        bx      lr

ram_routine:                        @ position independent: flash reset command
        mov     r1, #0x40000000
        mov     r2, #0xF0
        strh    r2, [r1]
        bx      lr
ram_routine_end:

        UART_ROUTINES
image_end:
