@ Start-up of the loader tests' stand-in agent: entered at address 0 in ARM
@ state by the loader's run request.
        .syntax unified
        .arm
        .section .text.start, "ax"
        .global _start
_start:
        ldr     sp, =__stack_top
        ldr     r0, =__bss_start
        ldr     r1, =__bss_end
        mov     r2, #0
1:      cmp     r0, r1
        strlo   r2, [r0], #4
        blo     1b
        ldr     r0, =AnnouncerMain
        bx      r0
        .ltorg
