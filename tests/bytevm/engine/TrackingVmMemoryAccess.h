// A record of every VM memory access, kept by the tracking definitions of the engine's
// access functions that the memory tests link in place of the direct ones.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

enum class AccessKind { Load, Store, Fetch };

struct VmAccess {
  AccessKind Kind;
  uint64_t Address;
  unsigned Bytes;
  uint64_t Value;
  bool operator==(const VmAccess &O) const {
    return Kind == O.Kind && Address == O.Address && Bytes == O.Bytes && Value == O.Value;
  }
};
void PrintTo(const VmAccess &A, std::ostream *Out);

// Every access since the last clear, in order.
extern std::vector<VmAccess> VmAccessLog;
// The data loads and stores of the log, without the code fetches.
std::vector<VmAccess> DataAccesses();
