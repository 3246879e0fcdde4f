# Sourced by the Csmith scripts: csmith_shim DIR EBC_CC writes DIR/shim, the hosted
# headers Csmith's runtime includes, for a freestanding EBC build, and DIR/printf.o, a
# printf over the EBC library's VPrint. printf keeps its format checks, so that no
# reduction of a program calls it with arguments missing.
csmith_shim() {
  local Dir=$1 EbcCc=$2
  mkdir -p "$Dir/shim"
  echo 'int printf(const char *Format, ...) __attribute__((format(printf, 1, 2)));' >"$Dir/shim/stdio.h"
  echo '#include <EbcLib.h>' >"$Dir/shim/string.h"
  printf 'float fabsf(float);\ndouble fabs(double);\n' >"$Dir/shim/math.h"
  echo '#define assert(Condition) ((void)0)' >"$Dir/shim/assert.h"
  cat >"$Dir/printf.c" <<'C'
#include <EbcLib.h>
int printf(const char *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  UINTN Count = VPrint(Format, Arguments);
  VA_END(Arguments);
  return (int)Count;
}
C
  "$EbcCc" -O2 -c -o "$Dir/printf.o" "$Dir/printf.c"
}
