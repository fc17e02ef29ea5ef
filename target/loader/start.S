@ Stage-one loader start-up: entered at address 0 in ARM state by the boot
@ ROM. Until the jump into the copy nothing here depends on where it runs:
@ the addresses come from the literal pool, which travels with the code.
        .syntax unified
        .arm
        .section .text.start, "ax"
        .global _start
_start:
        ldr     r0, =__boot_image
        ldr     r1, =__image_start
        ldr     r2, =__image_end
        @ Move the image in 32-byte blocks; the last block may carry up to
        @ 31 bytes beyond the image into the data, which is cleared below.
1:      ldmia   r0!, {r3-r10}
        stmia   r1!, {r3-r10}
        cmp     r1, r2
        blo     1b
        ldr     pc, =_start_moved       @ continue in the copy
        @ From here on the code runs in the copy at its linked address.
        .global _start_moved
_start_moved:
        ldr     sp, =__stack_top
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
3:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     3b
        @ LoaderMain is Thumb code: its address carries bit 0, so BX enters
        @ Thumb state. It returns the address of the program to start.
        ldr     r3, =LoaderMain
        mov     lr, pc
        bx      r3
        @ An odd address starts Thumb state; the stack is left as it is.
        bx      r0
        .ltorg
