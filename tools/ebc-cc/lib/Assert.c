/* The failure of assert, in the host's words. */
#include <assert.h>
#include <stdio.h>
#include <stdlib.h>

_Noreturn void __ebc_assert_fail(const char *Expression, const char *File, int Line, const char *Function) {
  fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", File, Line, Function, Expression);
  abort();
}
