// Notification on protocol installation.
#pragma once

#include "platform/Uefi.h"

// Creates a signal event at NotifyTpl running NotifyFunction(Context), registers it for
// installations of ProtocolGuid and signals it once, so the function also runs for
// instances installed already. No status is examined. Returns the event.
EFI_EVENT WaitForProtocol(EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *Context);
