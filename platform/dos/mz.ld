/* A tiny-model MS-DOS executable: code, data and stack in one segment that
   starts with the PSP, the MZ header made from the link's own symbols so
   that it always declares the real image: its length in pages, no
   relocations, CS = SS = the PSP, and as much memory beyond the image as
   the BSS and the stack need, no more, so that a program the installer
   starts gets all the rest.

   qem_image_min (default 0) pads the image to at least that many bytes;
   qem_stack_bytes (default 8 KiB) sizes the stack. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
EXTERN(qem_start)
ENTRY(qem_start)

PROVIDE(qem_image_min = 0);
PROVIDE(qem_stack_bytes = 8192);

SECTIONS
{
    /* The header is loaded nowhere: 32 bytes in front of the load module,
       which DOS places right behind the 256-byte PSP. */
    . = 0x100 - 32;
    .header : {
        qem_image_base = .;
        SHORT(0x5A4D)                          /* "MZ" */
        SHORT(qem_image_bytes % 512)           /* bytes in the last page */
        SHORT((qem_image_bytes + 511) / 512)   /* pages */
        SHORT(0)                               /* relocations */
        SHORT(2)                               /* header paragraphs */
        SHORT(qem_extra_paragraphs)            /* minimum allocation */
        SHORT(qem_extra_paragraphs)            /* maximum allocation */
        SHORT(0xFFF0)                          /* SS: the PSP */
        SHORT(qem_stack_top)                   /* SP */
        SHORT(0)                               /* checksum */
        SHORT(qem_start)                       /* IP */
        SHORT(0xFFF0)                          /* CS: the PSP */
        SHORT(28)                              /* relocation table */
        SHORT(0)                               /* overlay */
        LONG(0)
    }

    .text 0x100 : {
        *(.startup)
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
        /* A binary image ends at its last byte of content: pad with
           content up to the asked length, and end on a byte of it. */
        . = MAX(., qem_image_base + qem_image_min - 1);
        BYTE(0)
    }
    qem_image_end = .;
    qem_image_bytes = qem_image_end - qem_image_base;

    .bss (NOLOAD) : ALIGN(2) {
        qem_bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
        qem_bss_end = .;
    }
    . = ALIGN(16) + qem_stack_bytes;
    qem_stack_top = .;
    qem_extra_paragraphs = (qem_stack_top - qem_image_end + 15) / 16;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*)
    }
}

ASSERT(qem_stack_top <= 0xFFFC, "code, data and stack do not fit in one 64 KiB segment")
