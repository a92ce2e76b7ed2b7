#include "base/capacity.h"

#include <sys/mman.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <emscripten/heap.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

namespace tagsmith {

namespace {

// Requests below this size are left to the allocator; above it the memory
// the process may still use is looked up first.
constexpr uint64_t kLookUpAbove = uint64_t{64} << 20;

uint64_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// The first number in a file (after `key` when one is given), times `unit`;
// UINT64_MAX when the file or the number is missing ("max" included).
uint64_t numberIn(const char* path, const char* key = nullptr, uint64_t unit = 1) {
  FILE* f = std::fopen(path, "re");
  if (!f) return UINT64_MAX;
  char line[256];
  uint64_t value = UINT64_MAX;
  while (std::fgets(line, sizeof line, f)) {
    const char* p = line;
    if (key) {
      const std::string_view l(line);
      if (!l.starts_with(key)) continue;
      p += std::char_traits<char>::length(key);
    }
    unsigned long long v;
    if (std::sscanf(p, " %llu", &v) == 1) value = static_cast<uint64_t>(v) * unit;
    break;
  }
  std::fclose(f);
  return value;
}

uint64_t headroom(uint64_t limit, uint64_t used) {
  if (limit == UINT64_MAX || used == UINT64_MAX) return UINT64_MAX;
  return limit > used ? limit - used : 0;
}

// What is left under the memory limits of the control group the process is
// in and of each group above it, for the hierarchy mounted at `root` with
// the given file names. `group` is the process's path in that hierarchy.
uint64_t groupHeadroom(std::string root, std::string group, const char* limitFile,
                       const char* usageFile) {
  uint64_t least = UINT64_MAX;
  for (;;) {
    const std::string dir = root + group;
    least = std::min(least, headroom(numberIn((dir + "/" + limitFile).c_str()),
                                     numberIn((dir + "/" + usageFile).c_str())));
    const size_t slash = group.find_last_of('/');
    if (group.empty() || slash == std::string::npos) return least;
    group.resize(slash);
  }
}

// What the process may still allocate and use: the least of the physical
// memory, the memory the system reports as available, and what is left
// under the memory limits of its control groups (v2 or v1), where those can
// be read. Allocation succeeds beyond this on an overcommitting system, and
// the process is then killed when the pages are touched.
uint64_t memoryBudget() {
#ifdef __EMSCRIPTEN__
  // In WebAssembly (the playground) the limit is the module's largest
  // memory, and there are no system files to read.
  return headroom(emscripten_get_heap_max(), emscripten_get_heap_size());
#endif
  uint64_t budget = physicalMemory();
  budget = std::min(budget, numberIn("/proc/meminfo", "MemAvailable:", 1024));
  // Lines of /proc/self/cgroup: "0::/path" (v2), "4:memory:/path" (v1).
  if (FILE* f = std::fopen("/proc/self/cgroup", "re")) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string_view line(buf);
      if (line.ends_with('\n')) line.remove_suffix(1);
      const size_t colon = line.find(':');
      const size_t second = colon == std::string_view::npos ? colon : line.find(':', colon + 1);
      if (second == std::string_view::npos) continue;
      const std::string_view controllers = line.substr(colon + 1, second - colon - 1);
      std::string group(line.substr(second + 1));
      if (group == "/") group.clear();
      if (controllers.empty()) {
        budget = std::min(budget, groupHeadroom("/sys/fs/cgroup", group, "memory.max", "memory.current"));
      } else if (controllers == "memory" || controllers.starts_with("memory,") ||
                 controllers.find(",memory") != std::string_view::npos) {
        budget = std::min(budget, groupHeadroom("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes",
                                                "memory.usage_in_bytes"));
      }
    }
    std::fclose(f);
  }
  return budget;
}

}  // namespace

bool reserveOutput(Bytes& dst, int64_t extra) {
  if (extra < 0) return false;
  const uint64_t wanted = static_cast<uint64_t>(dst.size()) + static_cast<uint64_t>(extra);
  if (wanted <= dst.capacity()) return true;
  if (wanted > dst.max_size()) return false;
  const uint64_t growth = wanted - dst.size();
  if (growth > kLookUpAbove && growth > memoryBudget()) return false;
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

WritableBuffer allocateWritable(size_t& size) {
  constexpr size_t kHugePage = size_t{2} << 20;
#ifdef __EMSCRIPTEN__
  constexpr bool kHugePages = false;  // WebAssembly memory has no pages to advise
#else
  constexpr bool kHugePages = true;
#endif
  if (!kHugePages || size < kHugePage / 2) {
    const auto alignment = std::align_val_t{alignof(std::max_align_t)};
    return WritableBuffer(static_cast<char*>(::operator new[](size, alignment)), AlignedDelete{alignment});
  }
  if (size > SIZE_MAX - kHugePage) throw std::bad_alloc();
  size = (size + kHugePage - 1) & ~(kHugePage - 1);
  const auto alignment = std::align_val_t{kHugePage};
  WritableBuffer buffer(static_cast<char*>(::operator new[](size, alignment)), AlignedDelete{alignment});
#ifdef MADV_HUGEPAGE
  (void)madvise(buffer.get(), size, MADV_HUGEPAGE);
#endif
  return buffer;
}

}  // namespace tagsmith
