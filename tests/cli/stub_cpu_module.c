// A library under a CPU module's file name, with no CPU in it: its constructor
// appends a line to the file that FLASHUPD_TEST_MARK names, so a test sees
// whether a program loaded this copy.
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void leave_mark(void) {
  const char* mark = getenv("FLASHUPD_TEST_MARK");
  if (!mark) return;
  FILE* f = fopen(mark, "a");
  if (!f) return;
  fputs("stub module loaded\n", f);
  fclose(f);
}
