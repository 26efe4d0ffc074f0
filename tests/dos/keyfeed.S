// KEYFEED.COM: a resident helper for the dos tests. It reads a file of
// 16-bit words named on its command line and hands them out as keystrokes,
// one whenever a program asks the BIOS for a key (INT 16h functions 00h,
// 01h, 10h, 11h) and the BIOS buffer is empty. So keys arrive only when
// the program under test is ready for them, and the run is repeatable.
//
// Words: scan code << 8 | character, stored with INT 16h function 05h;
// FFFFh: a Ctrl-Break as the BIOS makes one (bit 7 of 40:71h set, INT 1Bh
// raised, a 0000h key stored); FFFEh: the 4000 bytes of the text buffer at
// B800h written to C:\SCREEN1.BIN, then SCREEN2.BIN and so on; FFFDh: the
// file stamps programs set (below) written to C:\STAMPS.BIN.
//
// It also watches INT 21h for function 5701h, which sets an open file's
// time and date, and keeps the CX (time) and DX (date) of each call, in
// order, 4 bytes a call, up to 256 calls: DOSBox accepts the call but sets
// nothing on the host folder it mounts, so the tests read what was asked.

    .code16
    .section .text.keyfeed, "ax", @progbits
    .globl keyfeed_start
keyfeed_start:
    jmp install

old_keyboard:
    .word 0, 0
in_dos:
    .word 0, 0
queue_next:
    .word queue
queue_end:
    .word queue
dump_name:
    .ascii "C:\\SCREEN"
dump_digit:
    .byte '1'
    .ascii ".BIN"
    .byte 0
old_dos:
    .word 0, 0
stamps_next:
    .word stamps
stamps_name:
    .ascii "C:\\STAMPS.BIN"
    .byte 0

// Flags need no keeping: the caller's are on the stack for DOS's IRET.
dos_hook:
    cmpw $0x5701, %ax
    jne 1f
    pushw %di
    movw %cs:stamps_next, %di
    cmpw $stamps + stamps_bytes, %di
    jae 2f
    movw %cx, %cs:(%di)
    movw %dx, %cs:2(%di)
    addw $4, %cs:stamps_next
2:  popw %di
1:  ljmp *%cs:old_dos

keyboard_hook:
    cmpb $0x01, %ah
    jbe 1f
    cmpb $0x10, %ah
    jb chain
    cmpb $0x11, %ah
    ja chain
1:  pushw %ax
    pushw %bx
    pushw %cx
    pushw %dx
    pushw %si
    pushw %ds
    pushw %es
    pushw %cs
    popw %ds
    call refill
    popw %es
    popw %ds
    popw %si
    popw %dx
    popw %cx
    popw %bx
    popw %ax
chain:
    ljmp *%cs:old_keyboard

// Puts the next key of the queue into the BIOS buffer when that is empty,
// acting on the markers in front of it. DS = CS.
refill:
    movw $0x40, %ax
    movw %ax, %es
    movw %es:0x1A, %ax
    cmpw %es:0x1C, %ax
    jne 9f
    movw queue_next, %si
    cmpw queue_end, %si
    jae 9f
    lodsw
    movw %si, queue_next
    cmpw $0xFFFF, %ax
    je ctrl_break
    cmpw $0xFFFE, %ax
    je dump
    cmpw $0xFFFD, %ax
    je dump_stamps
    movw %ax, %cx
store_key:
    movb $0x05, %ah
    pushfw
    lcall *old_keyboard
9:  ret

ctrl_break:
    orb $0x80, %es:0x71
    int $0x1B
    pushw %cs
    popw %ds
    xorw %cx, %cx
    jmp store_key

// Only outside DOS: a program may ask for keys from within a DOS call.
dump:
    les in_dos, %bx
    cmpb $0, %es:(%bx)
    jne refill
    movw $0x3C00, %ax
    xorw %cx, %cx
    movw $dump_name, %dx
    int $0x21
    jc 8f
    movw %ax, %bx
    movw $0x4000, %ax
    movw $4000, %cx
    xorw %dx, %dx
    pushw %ds
    pushw $0xB800
    popw %ds
    int $0x21
    popw %ds
    movb $0x3E, %ah
    int $0x21
8:  incb dump_digit
    jmp refill

dump_stamps:
    les in_dos, %bx
    cmpb $0, %es:(%bx)
    jne refill
    movw $0x3C00, %ax
    xorw %cx, %cx
    movw $stamps_name, %dx
    int $0x21
    jc 8f
    movw %ax, %bx
    movw $0x4000, %ax
    movw stamps_next, %cx
    subw $stamps, %cx
    movw $stamps, %dx
    int $0x21
    movb $0x3E, %ah
    int $0x21
8:  jmp refill

// Everything from here on is given back when the helper stays resident,
// except the queue, which the file is read into.
install:
    cld
    // The file name: the command tail without its leading blanks.
    movw $0x81, %si
    movzbw 0x80, %cx
    movw %si, %di
    addw %cx, %di
    movb $0, (%di)
0:  cmpb $' ', (%si)
    jne 1f
    incw %si
    jmp 0b
1:  movw %si, %dx
2:  lodsb
    cmpb $' ', %al
    je 3f
    cmpb $0x0D, %al
    je 3f
    testb %al, %al
    jnz 2b
3:  movb $0, -1(%si)
    movw $0x3D00, %ax
    int $0x21
    jc fail
    movw %ax, %bx
    movb $0x3F, %ah
    movw $queue_bytes, %cx
    movw $queue, %dx
    int $0x21
    jc fail
    andw $0xFFFE, %ax
    addw %ax, queue_end
    movb $0x3E, %ah
    int $0x21
    movb $0x34, %ah
    int $0x21
    movw %bx, in_dos
    movw %es, in_dos + 2
    movw $0x3516, %ax
    int $0x21
    movw %bx, old_keyboard
    movw %es, old_keyboard + 2
    movw $0x2516, %ax
    movw $keyboard_hook, %dx
    int $0x21
    movw $0x3521, %ax
    int $0x21
    movw %bx, old_dos
    movw %es, old_dos + 2
    movw $0x2521, %ax
    movw $dos_hook, %dx
    int $0x21
    // Keep the PSP, the code above and the queue.
    movw $keyfeed_resident_end + 15, %dx
    movb $4, %cl
    shrw %cl, %dx
    movw $0x3100, %ax
    int $0x21
fail:
    movw $0x4C01, %ax
    int $0x21

    .section .bss.keyfeed, "aw", @nobits
    .set queue_bytes, 4096
queue:
    .skip queue_bytes
    .set stamps_bytes, 8192
stamps:
    .skip stamps_bytes

    .section .note.GNU-stack, "", @progbits
