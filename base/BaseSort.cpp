/*
 * Sorts in place by building a max-heap on the first words, then moving the largest record behind
 * the shrinking heap.
 */
#include "base/BaseLib.h"

static VOID SwapRecords(UINT64 *Records, UINTN First, UINTN Second, UINTN Words) {
  for (UINTN Word = 0; Word < Words; Word++) {
    UINT64 Swap = Records[First * Words + Word];
    Records[First * Words + Word] = Records[Second * Words + Word];
    Records[Second * Words + Word] = Swap;
  }
}

static VOID SiftDown(UINT64 *Records, UINTN Root, UINTN Count, UINTN Words) {
  for (UINTN Child = 2 * Root + 1; Child < Count; Root = Child, Child = 2 * Root + 1) {
    // Child becomes the larger of the two children; the bound check covers a root with only one.
    if (Child + 1 < Count && Records[(Child + 1) * Words] > Records[Child * Words]) {
      Child++;
    }
    if (Records[Root * Words] >= Records[Child * Words]) {
      return;
    }
    SwapRecords(Records, Root, Child, Words);
  }
}

// Heap sort: n log n steps, no recursion and no scratch memory.
VOID SortUint64Records(UINT64 *Records, UINTN Count, UINTN Words) {
  // Records from Count / 2 on have no children: with 5 records only roots 1 and 0 are sifted.
  for (UINTN Root = Count / 2; Root-- > 0;) {
    SiftDown(Records, Root, Count, Words);
  }
  for (UINTN End = Count; End-- > 1;) {
    SwapRecords(Records, 0, End, Words);
    SiftDown(Records, 0, End, Words);
  }
}
