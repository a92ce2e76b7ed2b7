#include "capacity.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace tagsmith {

namespace {

uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace

bool reserveOutput(bytes& dst, int64_t extra) {
  if (extra < 0) return false;
  const uint64_t wanted = static_cast<uint64_t>(dst.size()) + static_cast<uint64_t>(extra);
  if (wanted <= dst.capacity()) return true;
  static const uint64_t ceiling = physicalMemory();
  if (wanted > ceiling || wanted > dst.max_size()) return false;
  try {
    dst.reserve(static_cast<size_t>(wanted));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void adviseHugePages(const void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr size_t kThreshold = size_t{4} << 20;  // two huge pages of 2 MiB
  if (size < kThreshold) return;
  static const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return;
  // The whole pages inside the buffer; the system uses huge pages only for
  // the aligned stretches among them.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(pageSize - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace tagsmith
