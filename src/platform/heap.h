// The program's heap. Blocks are freed with the size they were taken with.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform {

// A new block of size bytes (size > 0), or nullptr when there is no room.
void* HeapAlloc(uint16_t size);
void HeapFree(void* block, uint16_t size);
// The largest block HeapAlloc can give at this moment.
uint16_t HeapLargestBlock();
// The total amount of free heap.
uint32_t HeapTotalFree();

// The host's own memory (console buffers, converters, file names) can run
// out as well, where no caller can be told. The handler installed here is
// then called, with a reserve released so that it can still write a text;
// it must end the run and never return. Without a handler the run ends
// with exit code 255.
using HeapExhaustedHandler = void (*)();
void HeapSetExhaustedHandler(HeapExhaustedHandler handler);

}  // namespace platform
