#include "support/lists.h"

#include "platform/heap.h"

namespace morvex {

namespace {

// The largest block AllocBounded grants.
constexpr uint16_t kMaxBoundedBlock = 65520;
// Below this much free heap in total, memory counts as low.
constexpr uint32_t kLowMemoryLimit = 65535;

ListNode* NewNode() {
  ListNode* node = static_cast<ListNode*>(HeapBlock(sizeof(ListNode)));
  if (node != nullptr) {
    node->Item = nullptr;
    node->Prev = nullptr;
    node->Next = nullptr;
  }
  return node;
}

void DisposeHeapString(void* item) { FreeHeapString(static_cast<HeapString>(item)); }

// SortDescendingDistinct orders larger values first.
int CompareDescending(int a, int b, void* context) {
  const Text* list = static_cast<const Text*>(context);
  return static_cast<int>(list->At(b)) - static_cast<int>(list->At(a));
}

void SwapChars(int a, int b, void* context) {
  Text* list = static_cast<Text*>(context);
  uint8_t c = list->At(a);
  list->Set(a, list->At(b));
  list->Set(b, c);
}

}  // namespace

void* HeapBlock(uint16_t size) { return platform::HeapAlloc(size); }

void FreeHeapBlock(void* block, uint16_t size) {
  if (block != nullptr) platform::HeapFree(block, size);
}

uint16_t LargestHeapBlock() { return platform::HeapLargestBlock(); }

ListNode* ListNeighbour(ListNode* node, bool forward) {
  if (node == nullptr) return nullptr;
  return forward ? node->Next : node->Prev;
}

ListNode* ListFirst(ListNode* node) {
  while (node != nullptr && node->Prev != nullptr) node = node->Prev;
  return node;
}

ListNode* ListLast(ListNode* node) {
  while (node != nullptr && node->Next != nullptr) node = node->Next;
  return node;
}

void ListLink(ListNode* a, ListNode* b, ListNode* c) {
  if (a != nullptr) a->Next = b;
  if (b != nullptr) {
    b->Prev = a;
    b->Next = c;
  }
  if (c != nullptr) c->Prev = b;
}

void ListUnlink(ListNode* node) {
  if (node == nullptr) return;
  if (node->Prev != nullptr) node->Prev->Next = node->Next;
  if (node->Next != nullptr) node->Next->Prev = node->Prev;
  node->Prev = nullptr;
  node->Next = nullptr;
}

ListNode* ListInsertBeside(ListNode* node, bool after) {
  ListNode* fresh = NewNode();
  if (fresh == nullptr || node == nullptr) return fresh;
  if (after) {
    ListLink(node, fresh, node->Next);
  } else {
    ListLink(node->Prev, fresh, node);
  }
  return fresh;
}

ListNode* ListAppend(ListNode* node, void* item) {
  ListNode* fresh = ListInsertBeside(ListLast(node), true);
  if (fresh != nullptr) fresh->Item = item;
  return fresh;
}

ListNode* ListAt(ListNode* node, int n) {
  if (n < 0) return nullptr;
  ListNode* p = ListFirst(node);
  while (p != nullptr && n > 0) {
    p = p->Next;
    --n;
  }
  return p;
}

void ListFreeNode(ListNode* node, ItemDisposer disposer) {
  if (node == nullptr) return;
  if (disposer != nullptr) disposer(node->Item);
  ListUnlink(node);
  FreeHeapBlock(node, sizeof(ListNode));
}

void ListFreeAll(ListNode* node, ItemDisposer disposer) {
  if (node == nullptr) return;
  for (ListNode* p = node->Prev; p != nullptr;) {
    ListNode* prev = p->Prev;
    ListFreeNode(p, disposer);
    p = prev;
  }
  for (ListNode* p = node->Next; p != nullptr;) {
    ListNode* next = p->Next;
    ListFreeNode(p, disposer);
    p = next;
  }
  ListFreeNode(node, disposer);
}

HeapString NewHeapString(const Text& t) {
  if (t.Empty()) return nullptr;
  HeapString s = static_cast<HeapString>(HeapBlock(static_cast<uint16_t>(t.Length() + 1)));
  if (s == nullptr) return nullptr;
  s[0] = t.len;
  CopyBytes(s + 1, t.Bytes(), t.len);
  return s;
}

void FreeHeapString(HeapString s) {
  if (s != nullptr) FreeHeapBlock(s, static_cast<uint16_t>(s[0] + 1));
}

Text HeapStringText(HeapString s) {
  if (s == nullptr) return Text();
  return Text::FromBytes(s + 1, s[0]);
}

ListNode* StringListAppend(ListNode* node, const Text& t) {
  return ListAppend(node, NewHeapString(t));
}

Text StringListAt(ListNode* node, int n) {
  ListNode* p = ListAt(node, n);
  if (p == nullptr) return Text();
  return HeapStringText(static_cast<HeapString>(p->Item));
}

void StringListFree(ListNode* node) { ListFreeAll(node, DisposeHeapString); }

void SortDescendingDistinct(Text* list) {
  QuickSort(CompareDescending, SwapChars, 1, list->Length(), list);
  int pos = 1;
  while (pos < list->Length()) {
    if (list->At(pos + 1) == list->At(pos)) {
      list->Delete(pos, 1);
    } else {
      ++pos;
    }
  }
}

void QuickSort(IndexCompare compare, IndexSwap swap, int lo, int hi, void* context) {
  // The upper part of each partition is sorted by this loop, the lower part
  // by recursion.
  while (lo < hi) {
    int pivot = static_cast<int>((static_cast<unsigned>(lo) + static_cast<unsigned>(hi)) >> 1);
    int i = lo;
    int j = hi;
    do {
      while (compare(i, pivot, context) < 0) ++i;
      while (compare(j, pivot, context) > 0) --j;
      if (i <= j) {
        swap(i, j, context);
        // The comparisons follow the pivot element where the swap moved it.
        if (pivot == i) {
          pivot = j;
        } else if (pivot == j) {
          pivot = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) QuickSort(compare, swap, lo, j, context);
    if (i >= hi) return;
    lo = i;
  }
}

bool BinarySearch(unsigned lo, int hi, void* context, KeyCompare compare, int* position) {
  int pos = static_cast<int>(lo);
  while (pos <= hi) {
    int m = pos + (hi - pos) / 2;
    int r = compare(context, m);
    if (r > 0) {
      pos = m + 1;
    } else if (r < 0) {
      hi = m - 1;
    } else {
      *position = m;
      return true;
    }
  }
  *position = pos;
  return false;
}

uint16_t AllocBounded(void** block, uint16_t minimum, uint16_t wanted) {
  *block = nullptr;
  uint16_t size = MinWord(wanted, LargestHeapBlock());
  if (size > kMaxBoundedBlock) size = kMaxBoundedBlock;
  if (size == 0 || size < minimum) return 0;
  void* p = HeapBlock(size);
  if (p == nullptr) return 0;
  *block = p;
  return size;
}

bool LowOnMemory() { return platform::HeapTotalFree() < kLowMemoryLimit; }

uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }

int16_t MinInt(int16_t a, int16_t b) { return a < b ? a : b; }

bool SameBytes(const void* a, const void* b, uint16_t count, uint16_t* first_difference) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint16_t i = 0; i < count; ++i) {
    if (x[i] != y[i]) {
      if (first_difference != nullptr) *first_difference = static_cast<uint16_t>(i + 1);
      return false;
    }
  }
  return true;
}

const void* OffsetAddress(const void* address, uint16_t count) {
  return static_cast<const uint8_t*>(address) + count;
}

}  // namespace morvex
