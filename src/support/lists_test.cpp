#include "support/lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;

std::vector<int> Values(const Text& list) {
  return std::vector<int>(list.Bytes(), list.Bytes() + list.Length());
}

Text List(const std::vector<int>& values) {
  Text t;
  for (int v : values) t.Append(static_cast<uint8_t>(v));
  return t;
}

TEST(Lists, AppendLinksNodesInOrder) {
  int items[3] = {1, 2, 3};
  ListNode* a = ListAppend(nullptr, &items[0]);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Prev, nullptr);
  EXPECT_EQ(a->Next, nullptr);
  EXPECT_EQ(ListFirst(a), a);
  EXPECT_EQ(ListLast(a), a);
  ListNode* b = ListAppend(a, &items[1]);
  ListNode* c = ListAppend(a, &items[2]);  // through the first node: still at the end
  EXPECT_EQ(ListAt(b, 0), a);
  EXPECT_EQ(ListAt(c, 1), b);
  EXPECT_EQ(ListAt(a, 2), c);
  EXPECT_EQ(ListAt(b, 3), nullptr);
  EXPECT_EQ(ListAt(nullptr, 0), nullptr);
  EXPECT_EQ(c->Item, &items[2]);
  EXPECT_EQ(ListFirst(c), a);
  EXPECT_EQ(ListLast(a), c);
  EXPECT_EQ(ListNeighbour(b, true), c);
  EXPECT_EQ(ListNeighbour(b, false), a);
  EXPECT_EQ(ListNeighbour(nullptr, true), nullptr);
  ListFreeAll(b, nullptr);
}

TEST(Lists, InsertBesideAndUnlink) {
  ListNode* a = ListInsertBeside(nullptr, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Item, nullptr);
  ListNode* c = ListInsertBeside(a, true);
  ListNode* b = ListInsertBeside(c, false);  // between a and c
  EXPECT_EQ(ListAt(a, 1), b);
  EXPECT_EQ(b->Prev, a);
  EXPECT_EQ(b->Next, c);
  EXPECT_EQ(c->Prev, b);
  ListUnlink(b);
  EXPECT_EQ(a->Next, c);
  EXPECT_EQ(c->Prev, a);
  EXPECT_EQ(b->Prev, nullptr);
  EXPECT_EQ(b->Next, nullptr);
  ListUnlink(nullptr);
  ListFreeNode(b, nullptr);
  ListFreeAll(c, nullptr);
}

TEST(Lists, LinkSetsOnlyTheNodesThatAreThere) {
  ListNode a{}, b{}, c{};
  ListLink(&a, &b, &c);
  EXPECT_EQ(a.Next, &b);
  EXPECT_EQ(b.Prev, &a);
  EXPECT_EQ(b.Next, &c);
  EXPECT_EQ(c.Prev, &b);
  ListLink(nullptr, &b, nullptr);
  EXPECT_EQ(b.Prev, nullptr);
  EXPECT_EQ(b.Next, nullptr);
  EXPECT_EQ(a.Next, &b);  // untouched
  ListLink(&a, nullptr, &c);
  EXPECT_EQ(a.Next, nullptr);
  EXPECT_EQ(c.Prev, nullptr);
}

std::vector<void*> g_disposed;
void RecordDisposal(void* item) { g_disposed.push_back(item); }

TEST(Lists, FreeAllFromTheMiddleDisposesEveryItem) {
  int x = 0, z = 0;
  ListNode* first = ListAppend(nullptr, &x);
  ListNode* middle = ListAppend(first, nullptr);
  ListAppend(first, &z);
  g_disposed.clear();
  ListFreeAll(middle, RecordDisposal);
  // Predecessors first, then successors, then the node itself; also for none.
  EXPECT_EQ(g_disposed, (std::vector<void*>{&x, &z, nullptr}));
  g_disposed.clear();
  ListFreeAll(nullptr, RecordDisposal);
  EXPECT_TRUE(g_disposed.empty());
}

TEST(Lists, HeapStringsAndStringLists) {
  EXPECT_EQ(NewHeapString(""), nullptr);
  EXPECT_TRUE(HeapStringText(nullptr).Empty());
  FreeHeapString(nullptr);
  HeapString s = NewHeapString("abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s[0], 3);
  EXPECT_EQ(s[1], 'a');
  EXPECT_EQ(s[3], 'c');
  EXPECT_EQ(Str(HeapStringText(s)), "abc");
  FreeHeapString(s);

  ListNode* list = StringListAppend(nullptr, "Monday");
  ListNode* empty = StringListAppend(list, "");
  StringListAppend(empty, std::string(255, 'w').c_str());
  EXPECT_EQ(empty->Item, nullptr);
  EXPECT_EQ(Str(StringListAt(empty, 0)), "Monday");
  EXPECT_EQ(Str(StringListAt(list, 1)), "");
  EXPECT_EQ(StringListAt(list, 2).Length(), 255);
  EXPECT_EQ(Str(StringListAt(list, 3)), "");
  EXPECT_EQ(Str(StringListAt(nullptr, 0)), "");
  StringListFree(empty);  // the sanitizer build reports a leak or a bad free
  StringListFree(nullptr);
}

TEST(Lists, SortDescendingDistinctGivesDescendingDistinctValues) {
  struct Case {
    std::vector<int> in, out;
  } cases[] = {
      {{}, {}},
      {{3, 1, 2, 3}, {3, 2, 1}},
      {{4, 1, 5, 9}, {9, 5, 4, 1}},
      {{7, 7, 7}, {7}},
      {{0, 255, 0, 128, 255}, {255, 128, 0}},
      {{1}, {1}},
  };
  for (const Case& c : cases) {
    Text list = List(c.in);
    SortDescendingDistinct(&list);
    EXPECT_EQ(Values(list), c.out) << Str(List(c.in));
  }
}

// A sortable table of ints that records what the sort did.
struct Table {
  std::vector<int> v;
  bool descending = false;
  bool out_of_range = false;
};

int CompareTable(int a, int b, void* context) {
  Table* t = static_cast<Table*>(context);
  if (a < 0 || b < 0 || a >= int(t->v.size()) || b >= int(t->v.size())) {
    t->out_of_range = true;
    return 0;
  }
  int r = (t->v[a] > t->v[b]) - (t->v[a] < t->v[b]);
  return t->descending ? -r : r;
}

void SwapTable(int a, int b, void* context) {
  Table* t = static_cast<Table*>(context);
  std::swap(t->v[a], t->v[b]);
}

TEST(Lists, QuickSortFollowsThePivotWhenASwapMovesIt) {
  struct Case {
    std::vector<int> in;
    bool descending;
    std::vector<int> out;
  } cases[] = {
      {{5, 9, 4, 1}, false, {1, 4, 5, 9}},
      {{4, 1, 5, 9}, true, {9, 5, 4, 1}},
      {{2, 1}, false, {1, 2}},
      {{3, 3, 1, 3}, false, {1, 3, 3, 3}},
      {{9}, false, {9}},
  };
  for (const Case& c : cases) {
    Table t{c.in, c.descending};
    QuickSort(CompareTable, SwapTable, 0, int(c.in.size()) - 1, &t);
    EXPECT_EQ(t.v, c.out);
    EXPECT_FALSE(t.out_of_range);
  }
  // Empty range: nothing is compared.
  Table none{{}};
  QuickSort(CompareTable, SwapTable, 0, -1, &none);
  EXPECT_FALSE(none.out_of_range);
}

TEST(Lists, QuickSortOrdersAnyInputOverAnySubrange) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 500; ++round) {
    int n = 1 + int(rng() % 40);
    Table t;
    for (int i = 0; i < n; ++i) t.v.push_back(int(rng() % (round % 2 ? 5 : 1000)));
    t.descending = round % 3 == 0;
    int lo = int(rng() % n);
    int hi = lo + int(rng() % (n - lo));
    std::vector<int> expected = t.v;
    if (t.descending) {
      std::sort(expected.begin() + lo, expected.begin() + hi + 1, std::greater<int>());
    } else {
      std::sort(expected.begin() + lo, expected.begin() + hi + 1);
    }
    QuickSort(CompareTable, SwapTable, lo, hi, &t);
    ASSERT_EQ(t.v, expected) << "round " << round;
    ASSERT_FALSE(t.out_of_range) << "round " << round;
  }
}

struct Search {
  std::vector<int> table;
  int key;
};

int CompareKey(void* context, int index) {
  Search* s = static_cast<Search*>(context);
  int e = s->table.at(size_t(index));
  return (s->key > e) - (s->key < e);
}

TEST(Lists, BinarySearchGivesTheMatchOrTheInsertionPoint) {
  struct Case {
    int key;
    bool found;
    int position;
  } cases[] = {
      {20, true, 1}, {25, false, 2}, {5, false, 0}, {10, true, 0}, {30, true, 2}, {35, false, 3},
  };
  for (const Case& c : cases) {
    Search s{{10, 20, 30}, c.key};
    int position = -1;
    EXPECT_EQ(BinarySearch(0, 2, &s, CompareKey, &position), c.found) << c.key;
    EXPECT_EQ(position, c.position) << c.key;
  }
  Search s{{10, 20, 30}, 20};
  int position = -1;
  EXPECT_FALSE(BinarySearch(0, -1, &s, CompareKey, &position));
  EXPECT_EQ(position, 0);
  EXPECT_FALSE(BinarySearch(2, 1, &s, CompareKey, &position));  // hi below lo
  EXPECT_EQ(position, 2);
  EXPECT_TRUE(BinarySearch(1, 2, &s, CompareKey, &position));
  EXPECT_EQ(position, 1);
}

TEST(Lists, AllocBoundedGrantsAtMost65520) {
  void* block = reinterpret_cast<void*>(1);
  EXPECT_EQ(AllocBounded(&block, 512, 100), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(AllocBounded(&block, 512, 0), 0);
  ASSERT_EQ(AllocBounded(&block, 512, 65535), 65520);
  ASSERT_NE(block, nullptr);
  static_cast<uint8_t*>(block)[65519] = 1;  // the whole block is usable
  FreeHeapBlock(block, 65520);
  ASSERT_EQ(AllocBounded(&block, 512, 4000), 4000);
  FreeHeapBlock(block, 4000);
  EXPECT_FALSE(LowOnMemory());  // this host's heap is large
}

TEST(Lists, SmallUtilities) {
  EXPECT_EQ(MinWord(3, 65535), 3);
  EXPECT_EQ(MinWord(65535, 3), 3);
  EXPECT_EQ(MinInt(-5, 3), -5);
  EXPECT_EQ(MinInt(3, -5), -5);

  const uint8_t a[] = {1, 2, 3, 4};
  const uint8_t b[] = {1, 2, 9, 4};
  uint16_t diff = 0;
  EXPECT_FALSE(SameBytes(a, b, 4, &diff));
  EXPECT_EQ(diff, 3);
  EXPECT_FALSE(SameBytes(a, b, 4, nullptr));
  diff = 77;
  EXPECT_TRUE(SameBytes(a, b, 2, &diff));
  EXPECT_EQ(diff, 77);
  EXPECT_TRUE(SameBytes(a, b, 0, &diff));
  EXPECT_EQ(OffsetAddress(a, 3), &a[3]);
}

}  // namespace
}  // namespace morvex
