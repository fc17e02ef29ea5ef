@ Flash agent start-up: entered at address 0 in ARM state by the loader's
@ run request. Sets the stack, clears the zero-initialised data, serves the
@ host, then runs the exit.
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
        ldr     r0, =AgentMain
        mov     lr, pc
        bx      r0
        ldr     r0, =AgentExit
        bx      r0
        .ltorg
