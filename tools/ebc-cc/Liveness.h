// Liveness over one function's instructions: which registers and value slots hold a
// value that a later instruction reads, before and after each instruction.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// Locations the analysis tracks: 1-7 are R1-R7, kFirstSlot + k the k-th value slot of a
// SlotNumbering. R0 is the frame base and never a location.
constexpr unsigned kFirstSlot = 8;

// The value slots tracked as locations, numbered in the order of their first mention.
struct SlotNumbering {
  std::map<int64_t, unsigned> Ids;  // slot offset -> location
  std::vector<int64_t> Offsets;     // location - kFirstSlot -> slot offset

  unsigned Locations() const { return kFirstSlot + static_cast<unsigned>(Offsets.size()); }
  std::optional<unsigned> Location(const MOperand &O) const;
  void Add(int64_t Offset);
};

// The value slots of Code at or above FirstValueSlot, where every use of R0 is a plain
// 8-byte slot move between a slot and a register or the frame's own set-up and release
// (everything the function does is then visible in its registers and slots); nothing
// where a function breaks, takes an address within its frame, has more than a few
// thousand slots, or is only its label.
std::optional<SlotNumbering> NumberValueSlots(const std::vector<MInst> &Code, int64_t FirstValueSlot);

// A few locations, kept inline: liveness builds one per instruction many times.
template <unsigned Capacity, typename Item = unsigned>
struct LocationList {
  Item Items[Capacity];
  unsigned Count = 0;
  void push_back(Item L) { Items[Count++] = L; }
  const Item *begin() const { return Items; }
  const Item *end() const { return Items + Count; }
};

// At most two: a jump's target and the next instruction.
using SuccessorList = LocationList<2, size_t>;

struct Effect {
  LocationList<8> Defs;            // at most R1-R7 (a call), or one location
  LocationList<4> Uses;            // two operands, a call's target, a result
  std::optional<unsigned> CopyOf;  // a plain 8-byte copy: the location copied
};

// The locations I defines and uses. A call defines every scratch register (R4-R6 too
// unless the callee keeps them); RET uses R7; slots outside Slots are not locations.
Effect EffectOf(const MInst &I, const SlotNumbering &Slots);

class Liveness {
 public:
  // Returns false where a jump names no label of Code.
  bool Compute(const std::vector<MInst> &Code, const SlotNumbering &Slots);
  bool LiveOut(size_t K, unsigned X) const { return (OutBits[K * Words + X / 64] >> (X % 64)) & 1; }
  bool LiveIn(size_t K, unsigned X) const { return (InBits[K * Words + X / 64] >> (X % 64)) & 1; }
  // Calls Visit for each location live out of instruction K, in order.
  template <typename Visitor>
  void ForEachLiveOut(size_t K, Visitor Visit) const {
    for (size_t W = 0; W < Words; ++W)
      for (uint64_t Bits = OutBits[K * Words + W]; Bits; Bits &= Bits - 1)
        Visit(static_cast<unsigned>(W * 64 + static_cast<unsigned>(__builtin_ctzll(Bits))));
  }
  // The instructions control reaches from each (a jump's target, the next one).
  const std::vector<SuccessorList> &Successors() const { return Next; }

 private:
  bool ComputeSuccessors(const std::vector<MInst> &Code);

  std::vector<SuccessorList> Next;
  // Per instruction, Words words each.
  std::vector<uint64_t> InBits, OutBits;
  size_t Words = 1;
};

}  // namespace ebccc
