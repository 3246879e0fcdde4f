/* Memory from the pool, the end of the program, integer arithmetic and the environment. */
#include <stdlib.h>
#include <string.h>

#include "Format.h"

/* Each block starts with its size, kept 16 bytes so that the pool's alignment holds. */
typedef struct {
  /* The bytes the caller asked for, without the header; realloc reads it to know how much to copy. */
  UINTN Size;
  UINTN Unused;
} BLOCK_HEADER;

void *malloc(size_t Size) {
  /* Keeps the sum with the header from wrapping round to a small allocation. A Size of 0 passes
     and yields a block of just the header, not NULL. */
  if (Size > (size_t)-1 - sizeof(BLOCK_HEADER)) return NULL;
  BLOCK_HEADER *Block = AllocatePool(sizeof(BLOCK_HEADER) + Size);
  if (!Block) return NULL;
  Block->Size = Size;
  return Block + 1;
}

void *calloc(size_t Count, size_t Size) {
  /* Rejects a product that would wrap, before malloc sees it. */
  if (Size && Count > (size_t)-1 / Size) return NULL;
  void *Block = malloc(Count * Size);
  return Block ? memset(Block, 0, Count * Size) : NULL;
}

void free(void *Block) {
  if (Block) FreePool((BLOCK_HEADER *)Block - 1);
}

/* Moves the data to a new block even when shrinking, so old pointers into it become invalid. If
   the allocation fails, Block is untouched and still the caller's. */
void *realloc(void *Block, size_t Size) {
  if (!Block) return malloc(Size);
  if (!Size) {
    free(Block);
    return NULL;
  }
  size_t Old = ((BLOCK_HEADER *)Block - 1)->Size;
  void *Moved = malloc(Size);
  if (!Moved) return NULL;
  memcpy(Moved, Block, Old < Size ? Old : Size);
  free(Block);
  return Moved;
}

/* Leaves text held by the C streams unwritten; exit flushes it first and then comes here. */
_Noreturn void _Exit(int Status) { EbcExitImage(Status == 0 ? EFI_SUCCESS : EBC_MAIN_STATUS(Status)); }

_Noreturn void exit(int Status) {
  if (gEbcFlushStreams) gEbcFlushStreams();
  _Exit(Status);
}

_Noreturn void abort(void) {
  if (gEbcFlushStreams) gEbcFlushStreams();
  EbcExitImage(EFI_ABORTED);
}

int abs(int Value) { return Value < 0 ? -Value : Value; }
long labs(long Value) { return Value < 0 ? -Value : Value; }
long long llabs(long long Value) { return Value < 0 ? -Value : Value; }

/* The quotient rounds toward zero: -7 by 2 gives -3 and remainder -1. Denominator must not be 0. */
div_t div(int Numerator, int Denominator) {
  div_t Result = {Numerator / Denominator, Numerator % Denominator};
  return Result;
}

ldiv_t ldiv(long Numerator, long Denominator) {
  ldiv_t Result = {Numerator / Denominator, Numerator % Denominator};
  return Result;
}

lldiv_t lldiv(long long Numerator, long long Denominator) {
  lldiv_t Result = {Numerator / Denominator, Numerator % Denominator};
  return Result;
}

/* Reports each name as unset. */
char *getenv(const char *Name) { return NULL; }
