#include "capacity.h"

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

}  // namespace tagsmith
