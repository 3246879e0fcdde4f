/*
 * Edits circular doubly linked lists in place by rewriting links alone, with no null checks; a
 * head must be initialized before its first insertion.
 */
#include "base/BaseLib.h"

LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead) {
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_ENTRY *InsertHeadList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry) {
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  // Entry->ForwardLink is the old first entry, or the head itself if the list was empty.
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry) {
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_ENTRY *RemoveEntryList(LIST_ENTRY *Entry) {
  LIST_ENTRY *Next = Entry->ForwardLink;
  Next->BackLink = Entry->BackLink;
  // Entry keeps its old links, so it must not be removed again before reinsertion.
  Entry->BackLink->ForwardLink = Next;
  return Next;
}
