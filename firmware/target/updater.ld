/* The updater as the board's loader expects it: code and constants from 0x700000
   with the entry at the first byte, then the initialised data, then the
   zero-initialised storage (cleared by the loader), in two loadable segments.
   Everything must stay below the work memory arena at 0x780000. */

ENTRY(updater_main)

PHDRS
{
  code PT_LOAD FLAGS(5);  /* read, execute */
  data PT_LOAD FLAGS(6);  /* read, write */
}

SECTIONS
{
  . = 0x700000;

  .text :
  {
    KEEP(*(.text.updater_main))
    *(.text .text.*)
  } :code

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.*)
  } :code

  /* The data start on a page of their own, apart from the code: the emulator
     serves the updater's writable RAM by page, faster than its code pages. */
  .data : ALIGN(0x1000)
  {
    *(.data .data.*)
  } :data

  .bss (NOLOAD) : ALIGN(4)
  {
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __updater_end = .;
  } :data

  /* Nothing on the board runs static constructors: kept aside, so that any
     shows up and fails the link below. */
  .init_array (INFO) :
  {
    __constructors_start = .;
    KEEP(*(.init_array*)) KEEP(*(.ctors*))
    __constructors_end = .;
  }

  /* No unwinding and no destructors on the board. */
  /DISCARD/ :
  {
    *(.ARM.exidx*) *(.ARM.extab*) *(.fini_array*) *(.dtors*)
  }
}

ASSERT(updater_main == 0x700000, "updater_main must be the first byte of the code")
ASSERT(__constructors_end == __constructors_start, "the updater has static constructors, which nothing runs")
ASSERT(__updater_end <= 0x780000, "the updater reaches the work memory arena at 0x780000")
