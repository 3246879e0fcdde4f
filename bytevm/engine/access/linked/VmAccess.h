// The engine's loads, stores and code fetches as calls to out-of-line functions, for
// builds that define them themselves: the tracking tests record each access, the fuzzer
// confines it to an arena.
#pragma once

#include "bytevm/engine/VmMemoryAccess.h"
