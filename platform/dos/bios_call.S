// The interrupt entries of bios.h. The compiler's code is 16-bit code with
// 32-bit operands: it calls with 4-byte return addresses and takes the
// first argument (the register record) in EAX; EBX, ESI, EDI and EBP must
// survive the call whole, and some services change their upper halves.

    .code16
    .section .text.bios_call, "ax", @progbits

    .globl CallVideo
CallVideo:
    callw load_registers
    int $0x10
    jmp store_registers

    .globl CallKeyboard
CallKeyboard:
    callw load_registers
    int $0x16
    jmp store_registers

    .globl CallDos
CallDos:
    callw load_registers
    int $0x21
    jmp store_registers

// Saves the compiler's registers, keeps the record's address on the stack
// and loads the record into the registers.
load_registers:
    popw %cx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ax
    pushw %cx
    movw %ax, %bx
    movw 12(%bx), %ax
    movw %ax, %es
    movw (%bx), %ax
    movw 4(%bx), %cx
    movw 6(%bx), %dx
    movw 8(%bx), %si
    movw 10(%bx), %di
    movw 2(%bx), %bx
    retw

// Stores the registers into the record and gives the compiler back its
// registers, with DS = ES = SS, the direction flag clear and the upper half
// of ESP zero again (a program started through EXEC, or a resident one,
// may have used it).
store_registers:
    movzwl %sp, %esp
    pushw %cs
    popw %ds
    pushfw
    pushw %bx
    movw %sp, %bp
    movw 4(%bp), %bx
    movw %ax, (%bx)
    popw 2(%bx)
    movw %cx, 4(%bx)
    movw %dx, 6(%bx)
    movw %si, 8(%bx)
    movw %di, 10(%bx)
    movw %es, 12(%bx)
    popw 14(%bx)
    popw %ax
    pushw %ds
    popw %es
    cld
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

    .section .note.GNU-stack, "", @progbits
