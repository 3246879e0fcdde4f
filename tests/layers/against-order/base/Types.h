// Runs against the layer order: base includes nothing above it.
#include "platform/Uefi.h"
