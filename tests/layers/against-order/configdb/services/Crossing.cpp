// Runs between the drivers.
#include "configdb/database/Database.h"
#include "bytevm/engine/VmState.h"
