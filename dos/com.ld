/* A .COM image: one flat segment loaded at offset 100h. The entry jump comes
   first, then the version stamp, which must be the first "%VER" in the file,
   then code and data. .bss and the heap follow the image in memory only. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(_start)
program_segment_prefix = 0;
SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.entry))
        KEEP(*(.version_stamp .version_stamp.*))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        bss_start = .;
        *(.bss .bss.* COMMON)
        bss_end = .;
    }
    . = ALIGN(2);
    heap_start = .;
    /DISCARD/ : { *(.eh_frame .eh_frame_hdr .comment .note .note.*) }
}
