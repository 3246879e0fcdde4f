/*
 * Checks the intrusive list functions on nodes that live on the test's own stack, so nothing is
 * allocated or freed. Walk turns a list into its values and reads it in both directions, which
 * makes each order check cover the back links as well as the forward ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/BaseLib.h"

namespace {

struct NODE {
  int Value;
  LIST_ENTRY Link;
};

std::vector<int> Walk(LIST_ENTRY *Head) {
  std::vector<int> Values;
  for (LIST_ENTRY *Entry = Head->ForwardLink; Entry != Head; Entry = Entry->ForwardLink) {
    // BASE_CR steps back from the embedded Link to the NODE that holds it; the head has no NODE
    // around it, so the loop must stop before reaching it.
    Values.push_back(BASE_CR(Entry, NODE, Link)->Value);
  }
  // The back links describe the same list in reverse.
  std::vector<int> Reverse;
  for (LIST_ENTRY *Entry = Head->BackLink; Entry != Head; Entry = Entry->BackLink) {
    Reverse.insert(Reverse.begin(), BASE_CR(Entry, NODE, Link)->Value);
  }
  EXPECT_EQ(Values, Reverse);
  return Values;
}

TEST(BaseList, EmptyHeadPointsToItself) {
  LIST_ENTRY Head;
  InitializeListHead(&Head);
  EXPECT_EQ(Head.ForwardLink, &Head);
  EXPECT_EQ(Head.BackLink, &Head);
  EXPECT_TRUE(IsListEmpty(&Head));
}

TEST(BaseList, InsertAndRemoveKeepOrder) {
  LIST_ENTRY Head;
  InitializeListHead(&Head);
  NODE Nodes[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
  InsertTailList(&Head, &Nodes[1].Link);
  InsertTailList(&Head, &Nodes[2].Link);
  InsertHeadList(&Head, &Nodes[0].Link);
  InsertTailList(&Head, &Nodes[3].Link);
  EXPECT_EQ(Walk(&Head), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(IsListEmpty(&Head));

  EXPECT_EQ(RemoveEntryList(&Nodes[1].Link), &Nodes[2].Link);
  EXPECT_EQ(Walk(&Head), (std::vector<int>{1, 3, 4}));
  // The removed entry's successor is returned, so removing the last entry gives the head.
  EXPECT_EQ(RemoveEntryList(&Nodes[3].Link), &Head);
  EXPECT_EQ(RemoveEntryList(&Nodes[0].Link), &Nodes[2].Link);
  EXPECT_EQ(Walk(&Head), (std::vector<int>{3}));
  RemoveEntryList(&Nodes[2].Link);
  EXPECT_TRUE(IsListEmpty(&Head));
  EXPECT_EQ(Head.BackLink, &Head);
}

}  // namespace
