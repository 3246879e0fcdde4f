// efihost --trace-ebc: one line per executed EBC instruction, "IP  WHERE  TEXT  CHANGES":
// Ip in 16 hex digits, its label or image offset, the disassembly, and each register the
// instruction changed with its new value (Flags without the single-step bit, which the
// tracer itself sets).
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/DebugSupport.h"

namespace hostfw {

class EbcDebugSession;

class EbcTracer {
 public:
  // Limit 0: no limit.
  EbcTracer(const EbcDebugSession &Session, std::FILE *Out, uint64_t Limit)
      : Session(Session), Out(Out), Limit(Limit) {}

  // The instruction at Before.Ip has run and left After.
  void Record(const EFI_SYSTEM_CONTEXT_EBC &Before, const EFI_SYSTEM_CONTEXT_EBC &After);
  // False once the limit is reached.
  bool Active() const { return Limit == 0 || Count < Limit; }

 private:
  const EbcDebugSession &Session;
  std::FILE *Out;
  uint64_t Limit;
  uint64_t Count = 0;
};

}  // namespace hostfw
