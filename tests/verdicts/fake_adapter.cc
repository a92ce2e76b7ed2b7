// A parser adapter for the tests of tagsmith-verdicts: it speaks the adapter
// protocol and does what the first octets of each input say.
//
//   CRASH...  dies by SIGSEGV          HANG...   never answers
//   ALLOC...  allocates without end    UNSUP...  has no call for it
//   WRONG...  answers out of the protocol
//   anything else: accept when it opens with 30 (a SEQUENCE), else reject.
//   A marker followed by ":NAME" holds only for the adapter of that NAME (the
//   end of its file name, tagsmith-adapter-NAME); the others reject the input.
//
// With --trust FILE, a certificate it accepts is valid when FILE holds "VALID".
//
// A small compiled program, as the real adapters are: a script adapter costs
// an interpreter's start-up at every start and restart, which under a full
// parallel test run made most of these tests' time.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace {

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--about") {
    std::cout << "fake\tfake 1.0\tfirst octets\n";
    return 0;
  }
  std::optional<std::string> trust;
  if (argc == 3 && std::string(argv[1]) == "--trust") {
    std::ifstream in(argv[2], std::ios::binary);
    trust = std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string self = baseName(argv[0]);
  for (std::string line; std::getline(std::cin, line);) {
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    std::string data(std::strtoul(line.c_str() + space + 1, nullptr, 10), '\0');
    if (!std::cin.read(data.data(), static_cast<std::streamsize>(data.size()))) return 1;
    if (data.substr(0, 1) != "\x30") {
      const size_t colon = data.find(':');
      if (colon != std::string::npos) {
        const bool mine = self == "tagsmith-adapter-" + data.substr(colon + 1);
        data = mine ? data.substr(0, colon) : "other";
      }
    }
    std::string reply;
    if (startsWith(data, "CRASH")) {
      ::signal(SIGSEGV, SIG_DFL);
      ::raise(SIGSEGV);
    } else if (startsWith(data, "HANG")) {
      for (;;) ::pause();
    } else if (startsWith(data, "ALLOC")) {
      // Block after block until the memory limit refuses one, then out, as
      // a parser that checks malloc would.
      for (;;) {
        char* volatile p = static_cast<char*>(std::malloc(size_t{1} << 24));
        if (p == nullptr) {
          std::fputs("out of memory\n", stderr);
          return 1;
        }
        std::memset(p, 1, size_t{1} << 24);
      }
    } else if (startsWith(data, "UNSUP")) {
      reply = "unsupported\t";
    } else if (startsWith(data, "WRONG")) {
      reply = "maybe\t";
    } else if (startsWith(data, "\x30")) {
      reply = "accept\t" + kind + " " + std::to_string(data.size());
      if (trust && kind == "cert") {
        reply += trust->find("VALID") != std::string::npos ? "\tvalid\tanchored" : "\tinvalid\tno anchor";
      }
    } else {
      std::fputs("chatter that must not reach the reply\n", stderr);
      reply = "reject\tnot a SEQUENCE:\t" + kind;
    }
    std::cout << reply << "\n" << std::flush;
  }
}
