// The two families that end something, run only when the load options ask: the
// ExitBootServices sequence (after which every boot service fails), and ResetSystem,
// which ends the run (efihost reports it and exits with its own code).
#include "base/BaseLib.h"
#include "platform/EventGroups.h"
#include "tests/conformance/Conformance.h"

static UINTN Seen;
static VOID EFIAPI Note(EFI_EVENT, VOID *Context) { Seen |= *(UINTN *)Context; }

static UINTN MapKey() {
  UINTN Size, DescriptorSize, Key;
  ReadMemoryMap(&Size, &DescriptorSize, &Key);
  return Key;
}

static BOOLEAN ExitBootServicesSequence() {
  static const EFI_GUID Before = EFI_EVENT_GROUP_BEFORE_EXIT_BOOT_SERVICES_INIT;
  static const EFI_GUID Exit = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES_INIT;
  static UINTN BeforeBit = 1, ExitBit = 2, OldStyleBit = 4;
  auto CreateEx = (EFI_CREATE_EVENT_EX)gBS->CreateEventEx;
  auto ExitBootServices = (EFI_EXIT_BOOT_SERVICES)gBS->ExitBootServices;
  EFI_EVENT A, B, C;
  BOOLEAN Ok = CheckStatus(CreateEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Note, &BeforeBit, &Before, &A), EFI_SUCCESS,
                           "joining the before-exit group");
  Ok &= CheckStatus(CreateEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Note, &ExitBit, &Exit, &B), EFI_SUCCESS,
                    "joining the exit group");
  Ok &= CheckStatus(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, Note, &OldStyleBit, &C), EFI_SUCCESS,
                    "an EVT_SIGNAL_EXIT_BOOT_SERVICES event");
  Seen = 0;
  UINTN Key = MapKey();
  EFI_PHYSICAL_ADDRESS Address = 0;
  gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Address);  // the map changes: the key is stale
  Ok &= CheckStatus(ExitBootServices(gImage, Key), EFI_INVALID_PARAMETER, "ExitBootServices with a stale key") &&
        Check(Seen == BeforeBit, "the before-exit group did not run alone");
  Ok &= CheckStatus(ExitBootServices(gImage, MapKey()), EFI_SUCCESS, "ExitBootServices") &&
        Check(Seen == (BeforeBit | ExitBit | OldStyleBit), "the exit group did not run, or the before group again");
  VOID *Block = NULL;
  Ok &= CheckStatus(gBS->AllocatePool(EfiLoaderData, 8, &Block), EFI_UNSUPPORTED,
                    "a boot service after ExitBootServices");
  EFI_TIME Time;
  Ok &= CheckStatus(((EFI_GET_TIME)gRT->GetTime)(&Time, NULL), EFI_SUCCESS, "a runtime service after it");
  return Ok;
}

static BOOLEAN ResetSystemEndsTheRun() {
  static const CHAR16 Why[] = u"conformance";
  ((EFI_RESET_SYSTEM)gRT->ResetSystem)(EfiResetShutdown, EFI_SUCCESS, sizeof(Why), (VOID *)Why);
  return Check(FALSE, "ResetSystem returned");
}

static const CONFORMANCE_CASE ExitCases[] = {
    {"sequence", ExitBootServicesSequence},
};
static const CONFORMANCE_CASE ResetCases[] = {
    {"reset-system", ResetSystemEndsTheRun},
};

const CONFORMANCE_FAMILY ExitBootServicesFamily = CONFORMANCE_FAMILY_OF("exit-boot-services", ExitCases);
const CONFORMANCE_FAMILY ResetFamily = CONFORMANCE_FAMILY_OF("reset", ResetCases);
