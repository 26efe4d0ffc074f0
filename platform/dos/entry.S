// Start-up code and the three interrupt handlers the program keeps while it
// runs. DOS starts the program with CS = DS = ES = its PSP (the
// executable's header says so) and SS:SP on a small stack behind the place
// the package block is to take (mz.ld).

    .code16
    .section .startup, "ax", @progbits

    .globl qem_start
qem_start:
    // The package block was loaded behind the data, where the BSS and the
    // stack go: move it up to its own paragraphs behind the stack. The
    // place it goes to is higher and may overlap the place it comes from,
    // so it goes last byte first, in pieces of at most 32 KiB, each at the
    // top of what is left to move.
    movw %ds, %dx
    movw $qem_package_paragraphs, %bx
    std
1:  testw %bx, %bx
    jz 3f
    movw $0x800, %cx
    cmpw %cx, %bx
    jae 2f
    movw %bx, %cx
2:  subw %cx, %bx
    movw %dx, %ax
    addw $qem_package_load_paragraph, %ax
    addw %bx, %ax
    movw %ax, %ds
    movw %dx, %ax
    addw $qem_package_paragraph, %ax
    addw %bx, %ax
    movw %ax, %es
    shlw $4, %cx
    movw %cx, %si
    decw %si
    movw %si, %di
    rep movsb
    jmp 1b
3:  cld
    movw %dx, %ds
    movw %dx, %es
    // A move to SS holds interrupts off until the next instruction is done.
    movw %dx, %ss
    movw $qem_stack_top, %sp
    // The compiler addresses the stack through ESP: its upper half must be
    // zero, whatever the loader left there.
    movzwl %sp, %esp
    movw $qem_bss_start, %di
    movw $qem_bss_end, %cx
    subw %di, %cx
    xorw %ax, %ax
    rep stosb
    calll StartDosProgram
0:  hlt
    jmp 0b

    .section .text.break_handlers, "ax", @progbits

// INT 1Bh (the BIOS's Ctrl-Break) and INT 23h (DOS's Ctrl-C): only note the
// break; the console acts on it at its next key read or write. Returning
// from INT 23h with IRET lets DOS go on with the interrupted call.
    .globl qem_break_handler
qem_break_handler:
    movb $1, %cs:qem_break_noted
    iret

// INT 24h, DOS's critical-error handler: keep the device's code (low byte
// of DI) for the failure report and fail the call, so that DOS neither asks
// "Abort, Retry, Fail?" over the screen nor retries. AH bit 3 tells whether
// the call may fail; where it may not, DOS ends the program on the abort
// that is left, so the BIOS's Ctrl-Break vector is given back first.
    .globl qem_critical_handler
qem_critical_handler:
    pushw %ax
    movw %di, %ax
    movb $1, %ah
    movw %ax, %cs:qem_critical_error
    popw %ax
    testb $0x08, %ah
    jz 1f
    movb $3, %al
    iret
1:  pushw %ds
    pushw %ax
    xorw %ax, %ax
    movw %ax, %ds
    cli
    movw %cs:qem_saved_break_vector, %ax
    movw %ax, 0x6C
    movw %cs:qem_saved_break_vector + 2, %ax
    movw %ax, 0x6E
    sti
    popw %ax
    popw %ds
    movb $2, %al
    iret

    .section .note.GNU-stack, "", @progbits
