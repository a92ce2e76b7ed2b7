// Guards the few places where one short piece of text asks for an arbitrarily
// large output (a tag number forced into N base-128 octets), and helps the
// two large buffers of a run (the source text and the output) to memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "base/error.h"

namespace tagsmith {

// Makes room for `extra` more octets in `dst`. Returns false, leaving `dst`
// as it was, when the growth is more than the process may still use (the
// physical memory, the system's available memory or its control group's
// memory limit, whichever is least) or the allocation fails; a request that
// large could otherwise only end in the process being killed once the pages
// are touched.
bool reserveOutput(Bytes& dst, int64_t extra);

// Asks the system to back the pages of a buffer of several MiB with huge
// pages where it can, before they are first written: touching fresh memory
// 4 KiB at a time costs about as much as the compiling itself. A hint only,
// without effect on smaller buffers or where the system has no such advice.
void adviseHugePages(const void* data, size_t size);

// Frees what allocateWritable gave.
struct AlignedDelete {
  std::align_val_t alignment{alignof(std::max_align_t)};
  void operator()(char* p) const { ::operator delete[](p, alignment); }
};
using WritableBuffer = std::unique_ptr<char[], AlignedDelete>;

// Room for at least `size` octets that are about to be written (the text's
// buffer before it is handed on, say). From 1 MiB on, the room is whole huge
// pages of 2 MiB, aligned and advised to be backed as such: on some
// virtual machines each 4 KiB page first touched costs about 10 us, and
// 2 MiB of them as much as decompiling 150 KiB. In WebAssembly the room is
// plain. `size` is set to the room given. Throws std::bad_alloc, as new
// does.
WritableBuffer allocateWritable(size_t& size);

}  // namespace tagsmith
