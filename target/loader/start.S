        .syntax unified
        .arm
        .section .text.start, "ax"
        .global _start
_start: b _start
