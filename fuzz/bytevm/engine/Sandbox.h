// The sandbox arena of the engine fuzzer: every VM address names the arena byte at its
// low 16 bits, so no VM access can leave it, and code fetches count against a budget.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kArenaBytes = 0x10000;
extern uint8_t Arena[kArenaBytes];

inline uint64_t ArenaAddress(uint64_t Offset) {
  return reinterpret_cast<uint64_t>(Arena) + (Offset & (kArenaBytes - 1));
}

// Code fetches left before the harness stops the run, and how many were made past the
// end of the budget (a run that goes on after the stop makes no progress toward its end).
extern uint64_t FetchBudget;
extern uint64_t FetchesPastBudget;
