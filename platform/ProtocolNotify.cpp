/*
 * Sets up one event that serves both present and future instances of a protocol; it needs the
 * captured BootServices.
 */
#include "platform/ProtocolNotify.h"
#include "platform/DriverGlobals.h"

EFI_EVENT WaitForProtocol(EFI_GUID *ProtocolGuid, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *Context) {
  EFI_EVENT Event = NULL;
  VOID *Registration = NULL;
  BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, Context, &Event);
  // Registration precedes the signal, so an instance installed between the two steps is still
  // notified.
  BootServices->RegisterProtocolNotify(ProtocolGuid, Event, &Registration);
  BootServices->SignalEvent(Event);
  return Event;
}
