// Runs one database operation Count times inside MeasuredLoop, through the read members
// a caller uses, so that callgrind (--toggle-collect on those members) counts the host
// instructions of exactly those calls.
// usage: configdb_database_cost get32|get32-guid|pointer|hii|assemble TOKENS COUNT [unordered]
// ("unordered": the Ex table in reverse token order)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/configdb/database/BenchDatabase.h"
#include "configdb/services/TokenRead.h"

namespace {

const char *Operation;
benchdb::Targets Target;
const configdb_image::BuiltImages *Images;
volatile UINT64 Sink;

}  // namespace

extern "C" __attribute__((noinline)) void MeasuredLoop(long Count) {
  for (long Index = 0; Index < Count; Index++) {
    if (strcmp(Operation, "get32") == 0) {
      Sink = Get32(Target.Last32);
    } else if (strcmp(Operation, "get32-guid") == 0) {
      Sink = Get32InSpace(&benchdb::Space, Target.LastEx);
    } else if (strcmp(Operation, "pointer") == 0) {
      Sink = (UINT64)GetPtr(Target.LastPointer) + GetSize(Target.LastPointer);
    } else if (strcmp(Operation, "hii") == 0) {
      Sink = Get32(Target.Hii);
    } else {
      Sink = AssembleDatabase();
    }
  }
}

int main(int Count, char **Arguments) {
  if (Count != 4 && (Count != 5 || strcmp(Arguments[4], "unordered") != 0)) {
    fprintf(stderr, "usage: %s get32|get32-guid|pointer|hii|assemble TOKENS COUNT [unordered]\n", Arguments[0]);
    return 2;
  }
  Operation = Arguments[1];
  unsigned Tokens = (unsigned)atoi(Arguments[2]);
  configdb_image::BuiltImages Built = benchdb::BuildImages(Tokens, Count == 5);
  Images = &Built;
  Target = benchdb::Assemble(Built, Tokens);
  long Repeat = atol(Arguments[3]);
  if (strcmp(Operation, "assemble") == 0) {
    // Each run allocates a new database; the emulated pool keeps up to Repeat of them.
    emulated::LoadImages(Built);
    emulated::Current.Start();
  }
  MeasuredLoop(Repeat);
  return 0;
}
