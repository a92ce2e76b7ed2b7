// A parser that allocates without end, as a C parser that does not check
// malloc: it fills block after block, and writes through the null pointer
// it finally gets (SIGSEGV under the memory limit tagsmith-verdicts sets).
#include <cstdlib>
#include <cstring>

int main() {
  constexpr size_t kBlock = size_t{1} << 24;
  for (;;) {
    char* volatile p = static_cast<char*>(std::malloc(kBlock));
    std::memset(p, 1, kBlock);
  }
}
