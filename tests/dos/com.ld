/* A .COM program: one segment, loaded at offset 100h behind the PSP. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(keyfeed_start)
SECTIONS
{
    .text 0x100 : { *(.text .text.*) *(.rodata .rodata.*) *(.data .data.*) }
    .bss (NOLOAD) : { *(.bss .bss.*) }
    keyfeed_resident_end = .;
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) }
}
