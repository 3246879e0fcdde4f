/*
 * Turns an EBC entry point into a block of native code and keeps that block under its image handle
 * until the image is unloaded. BuildThunk copies the pattern, patches in the entry point and the
 * chosen stub, then passes the block to RecordImageThunk, which flushes it and links it into
 * ImageRecordList. UnloadImageThunks later finds the record in that list and frees its blocks, so
 * a caller that freed a thunk itself would cause a double free.
 */
#include "bytevm/driver/Thunks.h"
#include "base/BaseLib.h"
#include "bytevm/driver/Transitions.h"
#include "bytevm/driver/VmStackPool.h"
#include "platform/Pool.h"

IMAGE_THUNK_RECORD *ImageRecordList;
EBC_ICACHE_FLUSH ICacheFlush;

EFI_STATUS BuildThunk(EFI_HANDLE ImageHandle, VOID *EbcEntryPoint, VOID **Thunk, UINT32 Flags) {
  if (((UINTN)EbcEntryPoint & 1) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Block = (UINT8 *)AllocatePoolOfType(EfiBootServicesCode, THUNK_SIZE);
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Block, ThunkPattern, THUNK_SIZE);
  UINT64 Stub = (Flags & THUNK_FOR_IMAGE_ENTRY) != 0 ? (UINT64)&ThunkEntryImage : (UINT64)&ThunkEntryFunction;
  // The scan of offsets 0 to 24 finds the placeholders wherever the pattern keeps them
  // (offsets 12 and 22).
  for (UINTN Offset = 0; Offset <= 24; Offset++) {
    UINT64 Field = ReadUnaligned64(Block + Offset);
    if (Field == THUNK_ENTRY_POINT_PLACEHOLDER) {
      WriteUnaligned64(Block + Offset, (UINT64)EbcEntryPoint);
    } else if (Field == THUNK_STUB_PLACEHOLDER) {
      WriteUnaligned64(Block + Offset, Stub);
    }
  }
  EFI_STATUS Status = RecordImageThunk(ImageHandle, Block, THUNK_SIZE);
  if (EFI_ERROR(Status)) {
    // RecordImageThunk links its node as the last step, so after a failure no list entry points at
    // Block and it can be freed here.
    FreePool(Block);
    *Thunk = NULL;
    return Status;
  }
  *Thunk = Block;
  return EFI_SUCCESS;
}

EFI_STATUS RecordImageThunk(EFI_HANDLE ImageHandle, VOID *Thunk, UINTN Size) {
  // The flush comes before any list change, so its failure leaves the records as they were.
  if (ICacheFlush != NULL) {
    EFI_STATUS Status = ICacheFlush((EFI_PHYSICAL_ADDRESS)(UINTN)Thunk, Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  IMAGE_THUNK_RECORD *Record = ImageRecordList;
  while (Record != NULL && Record->ImageHandle != ImageHandle) {
    Record = Record->Next;
  }
  if (Record == NULL) {
    Record = (IMAGE_THUNK_RECORD *)AllocatePool(sizeof(*Record));
    if (Record == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Record->ImageHandle = ImageHandle;
    Record->ThunkChain = NULL;
    Record->Next = ImageRecordList;
    ImageRecordList = Record;
  }
  // A record made above stays in the list, empty, when no node can be had.
  THUNK_NODE *Node = (THUNK_NODE *)AllocatePool(sizeof(*Node));
  if (Node == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Thunk = Thunk;
  Node->Next = Record->ThunkChain;
  Record->ThunkChain = Node;
  return EFI_SUCCESS;
}

EFI_STATUS UnloadImageThunks(EFI_HANDLE ImageHandle) {
  ReleaseImageVmStack(ImageHandle);
  // Link is the address of the pointer that leads to the record, so unlinking the head needs no
  // separate case.
  IMAGE_THUNK_RECORD **Link = &ImageRecordList;
  while (*Link != NULL && (*Link)->ImageHandle != ImageHandle) {
    Link = &(*Link)->Next;
  }
  IMAGE_THUNK_RECORD *Record = *Link;
  if (Record == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  THUNK_NODE *Node = Record->ThunkChain;
  while (Node != NULL) {
    // Next is read first because Node is freed before the loop moves on.
    THUNK_NODE *Next = Node->Next;
    FreePool(Node->Thunk);
    FreePool(Node);
    Node = Next;
  }
  *Link = Record->Next;
  FreePool(Record);
  return EFI_SUCCESS;
}
