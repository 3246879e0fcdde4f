#include "configdb/services/SetCallbacks.h"
#include "configdb/database/Database.h"
#include "platform/Pool.h"

// A walk of RunSetCallbacks in progress. Walks nest (a callback sets another token, a
// notification interrupts a walk) and form a stack through Outer. Current is the node
// whose function runs, or the node before the next one to visit; removing that node
// moves Current back to its predecessor, so a walk never touches a freed node.
struct CALLBACK_WALK {
  LIST_ENTRY *Current;
  CALLBACK_WALK *Outer;
};

// Walks in progress, innermost first; changed only under DatabaseLock.
static CALLBACK_WALK *ActiveWalks;

// The list of token N, or null when N names no token.
static LIST_ENTRY *CallbackList(UINTN TokenNumber, const EFI_GUID *Guid) {
  if (Guid != NULL) {
    TokenNumber = FindExToken(Guid, (UINT32)TokenNumber);
  }
  return IsValidTokenNumber(TokenNumber) ? &Database.SetCallbackLists[TokenNumber - 1] : NULL;
}

static SET_CALLBACK_NODE *FindNode(LIST_ENTRY *List, EFI_PCD_PROTOCOL_CALLBACK Function) {
  for (LIST_ENTRY *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    SET_CALLBACK_NODE *Node = BASE_CR(Link, SET_CALLBACK_NODE, Link);
    if (Node->Function == Function) {
      return Node;
    }
  }
  return NULL;
}

EFI_STATUS AddSetCallback(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK Function) {
  LIST_ENTRY *List = CallbackList(TokenNumber, Guid);
  if (List == NULL) {
    return EFI_NOT_FOUND;
  }
  if (FindNode(List, Function) != NULL) {
    return EFI_SUCCESS;
  }
  SET_CALLBACK_NODE *Node = (SET_CALLBACK_NODE *)AllocatePool(sizeof(SET_CALLBACK_NODE));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Function = Function;
  InsertTailList(List, &Node->Link);
  return EFI_SUCCESS;
}

EFI_STATUS RemoveSetCallback(UINTN TokenNumber, const EFI_GUID *Guid, EFI_PCD_PROTOCOL_CALLBACK Function) {
  LIST_ENTRY *List = CallbackList(TokenNumber, Guid);
  if (List == NULL) {
    return EFI_NOT_FOUND;
  }
  SET_CALLBACK_NODE *Node = FindNode(List, Function);
  if (Node == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (CALLBACK_WALK *Walk = ActiveWalks; Walk != NULL; Walk = Walk->Outer) {
    if (Walk->Current == &Node->Link) {
      Walk->Current = Node->Link.BackLink;
    }
  }
  RemoveEntryList(&Node->Link);
  FreePool(Node);
  return EFI_SUCCESS;
}

typedef EFI_STATUS (*CALLBACK_WORKER)(UINTN, const EFI_GUID *, EFI_PCD_PROTOCOL_CALLBACK);

static EFI_STATUS ChangeUnderLock(CALLBACK_WORKER Worker, const EFI_GUID *Guid, UINTN TokenNumber,
                                  EFI_PCD_PROTOCOL_CALLBACK Function) {
  if (Function == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  AcquireLock(&DatabaseLock);
  EFI_STATUS Status = Worker(TokenNumber, Guid, Function);
  ReleaseLock(&DatabaseLock);
  return Status;
}

EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  return ChangeUnderLock(AddSetCallback, Guid, TokenNumber, CallBackFunction);
}

EFI_STATUS EFIAPI CancelCallback(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_PROTOCOL_CALLBACK CallBackFunction) {
  return ChangeUnderLock(RemoveSetCallback, Guid, TokenNumber, CallBackFunction);
}

VOID RunSetCallbacks(UINT32 ExTokenNumber, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  LIST_ENTRY *List = CallbackList(TokenNumber, NULL);
  if (List == NULL || IsListEmpty(List)) {
    return;
  }
  UINTN CallBackToken = Guid != NULL ? ExTokenNumber : TokenNumber;
  // The walk steps under the lock, so that a removal, even from a notification, either
  // happens before the step or moves Current; the calls run without it.
  AcquireLock(&DatabaseLock);
  CALLBACK_WALK Walk = {List, ActiveWalks};
  ActiveWalks = &Walk;
  while ((Walk.Current = Walk.Current->ForwardLink) != List) {
    EFI_PCD_PROTOCOL_CALLBACK Function = BASE_CR(Walk.Current, SET_CALLBACK_NODE, Link)->Function;
    ReleaseLock(&DatabaseLock);
    Function(Guid, CallBackToken, Data, Size);
    AcquireLock(&DatabaseLock);
  }
  ActiveWalks = Walk.Outer;
  ReleaseLock(&DatabaseLock);
}
