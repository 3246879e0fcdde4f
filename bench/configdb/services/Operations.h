// The measured service operations, shared by the Google Benchmark suite and the
// callgrind driver so both measure the very same calls.
#pragma once

#include "bench/configdb/services/BenchServices.h"

namespace benchsvc {

enum class Operation {
  Get32,
  Get32Guid,
  GetPtr,
  GetPtrGuid,
  GetSize,
  GetSizeGuid,
  Set32,
  Set32Guid,
  SetPtr,
  SetPtrGuid,
  HiiWrite,
  SetTwoCallbacks,
  GetInfoName,
  Walk,
  Count
};

// "get32", "get32-guid", "getptr", "getptr-guid", "getsize", "getsize-guid", "set32", "set32-guid", "setptr",
// "setptr-guid", "hii", "callbacks", "info", "walk".
const char *OperationName(Operation Op);
// Prepares Db for Op (registers the callbacks of SetTwoCallbacks).
void Prepare(configdb_test::ConfigDb &Db, const Targets &Target, Operation Op);
// One call of Op; Round varies the value written.
void Run(configdb_test::ConfigDb &Db, const Targets &Target, Operation Op, UINT32 Round);

}  // namespace benchsvc
