// The frame pointer of a function that calls through pointers, pointed at the end of its
// outgoing argument slots.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/ebc-cc/MachineCode.h"

namespace ebccc {

// The helper that sets its caller's frame pointer to R1: it rewrites the saved-frame-
// pointer slot of its own frame, which its RET loads into the frame pointer.
const char *const kSetFramePointer = "__EbcSetFramePointer";

// A native call copies the VM stack from R0 up to the caller's frame pointer, which a
// CALL points at the callee's saved-frame-pointer slot, just above its whole frame. Where
// that frame holds more than kNativeCopyAllowance bytes above the OutgoingBytes bytes of
// outgoing argument slots, and the function calls through a pointer, its prologue calls
// kSetFramePointer with R0 + OutgoingBytes, so that each native call copies the argument
// slots alone. The frame's own saved slot is left alone: RET still restores the caller's
// frame pointer from it, and the EBC functions called meanwhile save and restore the new
// value as any other. Returns whether the helper is called.
bool PointFrameAtArguments(std::vector<MInst> &Code, int64_t OutgoingBytes);

// Below this many bytes of frame beyond the argument slots, the native copy (a few host
// instructions a word) costs less than the helper's call and return.
constexpr int64_t kNativeCopyAllowance = 256;

}  // namespace ebccc
