/* A tiny-model MS-DOS executable: code, data and stack in one segment that
   starts with the PSP, the MZ header made from the link's own symbols so
   that it always declares the real image: its length in pages, no
   relocations, CS = the PSP, and as much memory beyond the image as the
   program needs, no more, so that a program the installer starts gets all
   the rest.

   The package block (section .qem_package, symbol qem_package_data) stays
   out of that segment, so that its size is bounded by the memory DOS has,
   not by 64 KiB. In the file it follows the data at the next paragraph; at
   run time it lives behind the stack, in paragraphs of its own, where the
   start-up code moves it before the BSS and the stack are used (they lie
   where the block was loaded). Until then the program runs on a small
   stack behind the block's place, the one memory that neither the block as
   loaded nor the block as moved covers.

   qem_image_min (default 0) pads the image to at least that many bytes;
   qem_stack_bytes (default 8 KiB) sizes the stack. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
EXTERN(qem_start)
ENTRY(qem_start)

PROVIDE(qem_image_min = 0);
PROVIDE(qem_stack_bytes = 8192);
qem_start_stack_bytes = 512;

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
        SHORT(qem_start_stack_paragraph - 0x10) /* SS, from the load module */
        SHORT(qem_start_stack_bytes)           /* SP */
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
    }
    qem_package_load = ALIGN(16);

    .bss (NOLOAD) : ALIGN(2) {
        qem_bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(2);
        qem_bss_end = .;
    }
    . = ALIGN(16) + qem_stack_bytes;
    qem_stack_top = .;
    qem_resident_paragraphs = (qem_stack_top + 15) / 16;

    /* Linked at its run-time place, loaded behind the data. */
    .package ALIGN(16) : AT(qem_package_load) {
        KEEP(*(.qem_package))
    }
    qem_package_bytes = SIZEOF(.package);
    qem_package_load_end = qem_package_load + qem_package_bytes;
    qem_padding_bytes =
        MAX(qem_package_load_end, qem_image_base + qem_image_min - 1) - qem_package_load_end;
    /* A binary image ends at its last byte of content: pad with content up
       to the asked length, and end on a byte of it. */
    .padding : AT(qem_package_load_end) {
        . += qem_padding_bytes;
        BYTE(0)
    }
    qem_image_end = qem_package_load_end + SIZEOF(.padding);
    qem_image_bytes = qem_image_end - qem_image_base;
    qem_package_paragraph = ADDR(.package) / 16;
    qem_package_load_paragraph = qem_package_load / 16;
    qem_package_paragraphs = (qem_package_bytes + 15) / 16;
    qem_start_stack_paragraph = qem_package_paragraph + qem_package_paragraphs;
    qem_memory_top = MAX(qem_start_stack_paragraph * 16 + qem_start_stack_bytes, qem_image_end);
    qem_extra_paragraphs = (qem_memory_top - qem_image_end + 15) / 16;

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
        *(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.* .dtors .dtors.*)
    }
}

ASSERT(qem_stack_top <= 0xFFFC, "code, data and stack do not fit in one 64 KiB segment")
ASSERT(qem_memory_top <= 0xA0000, "the program does not fit in 640 KiB")
