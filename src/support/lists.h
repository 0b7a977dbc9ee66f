// Lists and small utilities: the doubly linked heap list, heap strings,
// sorting of byte lists, quicksort, binary search, bounded allocation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/text.h"

namespace morvex {

struct ListNode {
  void* Item;
  ListNode* Prev;
  ListNode* Next;
};
using ItemDisposer = void (*)(void* item);

ListNode* ListNeighbour(ListNode* node, bool forward);
ListNode* ListFirst(ListNode* node);
ListNode* ListLast(ListNode* node);
void ListLink(ListNode* a, ListNode* b, ListNode* c);
void ListUnlink(ListNode* node);
ListNode* ListInsertBeside(ListNode* node, bool after);
ListNode* ListAppend(ListNode* node, void* item);
ListNode* ListAt(ListNode* node, int n);
void ListFreeNode(ListNode* node, ItemDisposer disposer);
void ListFreeAll(ListNode* node, ItemDisposer disposer);

// A heap block of length + 1 bytes: the length byte and the characters.
// The empty text is nullptr.
using HeapString = uint8_t*;
HeapString NewHeapString(const Text& t);
void FreeHeapString(HeapString s);
Text HeapStringText(HeapString s);
ListNode* StringListAppend(ListNode* node, const Text& t);
Text StringListAt(ListNode* node, int n);
// Frees a string list and its texts.
void StringListFree(ListNode* node);

// Descending order, each value once.
void SortDescendingDistinct(Text* list);

using IndexCompare = int (*)(int a, int b, void* context);
using IndexSwap = void (*)(int a, int b, void* context);
void QuickSort(IndexCompare compare, IndexSwap swap, int lo, int hi, void* context);

using KeyCompare = int (*)(void* context, int index);
bool BinarySearch(unsigned lo, int hi, void* context, KeyCompare compare, int* position);

// The granted size (0: nothing allocated).
uint16_t AllocBounded(void** block, uint16_t minimum, uint16_t wanted);
bool LowOnMemory();
uint16_t MinWord(uint16_t a, uint16_t b);
int16_t MinInt(int16_t a, int16_t b);
bool SameBytes(const void* a, const void* b, uint16_t count, uint16_t* first_difference);
const void* OffsetAddress(const void* address, uint16_t count);

// Heap blocks (thin wrappers around the platform heap).
void* HeapBlock(uint16_t size);
void FreeHeapBlock(void* block, uint16_t size);
uint16_t LargestHeapBlock();

}  // namespace morvex
