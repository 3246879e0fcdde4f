// Within the order: the engine on base and on its own layer.
#include "base/BaseLib.h"
#include "Local.h"
