// Lists and small utilities: the doubly linked heap list, heap strings,
// sorting of byte lists, quicksort, binary search, bounded allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/text.h"

namespace morvex {

// A node of a doubly linked list on the heap. A list is named by any of its
// nodes; nullptr is the empty list. None of these operations ends the run.
struct ListNode {
  void* Item;
  ListNode* Prev;
  ListNode* Next;
};
// Frees what a node's item holds (called with nullptr items too).
using ItemDisposer = void (*)(void* item);

// The next (forward) or previous node; nullptr at the end or for nullptr.
ListNode* ListNeighbour(ListNode* node, bool forward);
// The first or last node of the list node belongs to (nullptr for nullptr).
ListNode* ListFirst(ListNode* node);
ListNode* ListLast(ListNode* node);
// Links b between a and c; any of them may be nullptr.
void ListLink(ListNode* a, ListNode* b, ListNode* c);
// Takes the node out of its list, joining its neighbours; the node stays.
void ListUnlink(ListNode* node);
// A new empty node after or before node (alone when node is nullptr);
// nullptr when the heap is full.
[[nodiscard]] ListNode* ListInsertBeside(ListNode* node, bool after);
// A new node holding item at the end of the list (a list of its own for
// nullptr); nullptr when the heap is full, the list then unchanged.
ListNode* ListAppend(ListNode* node, void* item);
// The node at 0-based position n of the list; nullptr past the end.
ListNode* ListAt(ListNode* node, int n);
// Frees the item through the disposer (when given) and the node, after
// taking it out of its list.
void ListFreeNode(ListNode* node, ItemDisposer disposer);
// Frees every node of the list node belongs to, and their items.
void ListFreeAll(ListNode* node, ItemDisposer disposer);

// A heap block of length + 1 bytes: the length byte and the characters.
// The empty text is nullptr.
using HeapString = uint8_t*;
// A heap copy of the text; nullptr for an empty text or a full heap.
[[nodiscard]] HeapString NewHeapString(const Text& t);
// Frees the copy (nullptr is fine).
void FreeHeapString(HeapString s);
// The text of a heap copy (empty for nullptr).
Text HeapStringText(HeapString s);
// Appends a heap copy of the text to a list of heap strings; as ListAppend.
ListNode* StringListAppend(ListNode* node, const Text& t);
// The text at 0-based position n of a string list; empty past the end.
Text StringListAt(ListNode* node, int n);
// Frees a string list and its texts.
void StringListFree(ListNode* node);

// Sorts the bytes of the list in descending order and removes repeated
// values, so that each value stands once.
void SortDescendingDistinct(Text* list);

// Orders a and b (negative: a first), swaps the elements a and b.
using IndexCompare = int (*)(int a, int b, void* context);
using IndexSwap = void (*)(int a, int b, void* context);
// Sorts the elements lo..hi (any index base) through the two callbacks.
void QuickSort(IndexCompare compare, IndexSwap swap, int lo, int hi, void* context);

// The key against element index: 0 equal, > 0 the key comes after it.
using KeyCompare = int (*)(void* context, int index);
// Searches the ordered elements lo..hi for the key: true with its index in
// *position, else false with the index where it would be inserted.
[[nodiscard]] bool BinarySearch(unsigned lo, int hi, void* context, KeyCompare compare,
                                int* position);

// A heap block of wanted bytes, or as many as are free down to minimum (at
// most 65520), in *block; the granted size, 0 (and nullptr) when not even
// minimum is free. Never ends the run.
[[nodiscard]] uint16_t AllocBounded(void** block, uint16_t minimum, uint16_t wanted);
// True when less than 64 KiB of heap are free in all.
bool LowOnMemory();
uint16_t MinWord(uint16_t a, uint16_t b);
int16_t MinInt(int16_t a, int16_t b);
// True when count bytes are equal; else *first_difference (when given) gets
// the 1-based position of the first that differs.
bool SameBytes(const void* a, const void* b, uint16_t count, uint16_t* first_difference);
// The address count bytes behind address.
const void* OffsetAddress(const void* address, uint16_t count);

// Heap blocks (thin wrappers around the platform heap). HeapBlock gives
// nullptr when there is no room, never ends the run; a block is freed with
// the size it was taken with (nullptr is fine).
[[nodiscard]] void* HeapBlock(uint16_t size);
void FreeHeapBlock(void* block, uint16_t size);
// The largest block HeapBlock can give now.
uint16_t LargestHeapBlock();

}  // namespace morvex
