#include "cli.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "capacity.h"
#include "options.h"
#include "pem.h"
#include "group_compiler.h"

namespace tagsmith {

namespace {

enum optionIndex : size_t { optIn, optOut, optPem };

constexpr optionDef kOptions[] = {
    {"i", "input file to use (defaults to stdin)"},
    {"o", "output file to use (defaults to stdout)"},
    {"pem", "if provided, format the output as a PEM block with this type"},
};

// The largest amount handed to one read or write call; some systems reject
// larger requests.
constexpr size_t kMaxTransfer = size_t{1} << 30;
// The first buffer size when the input's size is not known in advance.
constexpr size_t kInitialRead = size_t{64} << 10;

// "OP PATH: reason" for a failed system call, from errno.
std::string describe(std::string_view op, std::string_view path, int err) {
  std::string s(op);
  s.append(" ").append(path).append(": ").append(std::strerror(err));
  return s;
}

// Writes all of `data`, continuing partial writes. Returns 0 or the errno.
int writeAll(int fd, const void* data, size_t size) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd, p, size < kMaxTransfer ? size : kMaxTransfer);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;  // no progress and no reason given
    p += w;
    size -= static_cast<size_t>(w);
  }
  return 0;
}

// Messages are best effort: a failure to print one changes nothing.
void say(int fd, std::string_view text) { (void)writeAll(fd, text.data(), text.size()); }

void sayOpenFailure(int fd, std::string_view path, int err) {
  say(fd, "Error opening " + std::string(path) + ": " + describe("open", path, err) + "\n");
}

// A descriptor this run opened itself, closed when the run ends (the result of
// closing is of no interest: everything has been written or reported).
struct ownedFd {
  int Fd = -1;
  ownedFd() = default;
  ownedFd(const ownedFd&) = delete;
  ownedFd& operator=(const ownedFd&) = delete;
  ~ownedFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

int openFile(std::string_view path, int flags, mode_t mode = 0) {
  const std::string p(path);
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The source text as read. The buffer is not zero-filled first, so each of
// its pages is written once, by read().
struct inputText {
  std::unique_ptr<char[]> Data;
  size_t Size = 0;

  std::string_view view() const { return {Data.get(), Size}; }
};

// Reads `fd` to its end. A regular file's size sizes the buffer up front; for
// anything else the buffer doubles as needed. The error is "read PATH: ..."
// or "out of memory".
result<inputText> readAll(int fd, std::string_view path) {
  try {
    struct stat st;
    size_t cap = kInitialRead;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      // One byte more than the size, so the end is seen without growing.
      // (Some pseudo-files report a size of 0: they keep the default.)
      cap = static_cast<size_t>(st.st_size) + 1;
    }
    std::unique_ptr<char[]> buf(new char[cap]);
    adviseHugePages(buf.get(), cap);
    size_t len = 0;
    for (;;) {
      if (len == cap) {
        if (cap > SIZE_MAX / 2) return bareError("out of memory");
        std::unique_ptr<char[]> bigger(new char[cap * 2]);
        std::memcpy(bigger.get(), buf.get(), len);
        buf = std::move(bigger);
        cap *= 2;
      }
      const size_t room = cap - len;
      ssize_t r = ::read(fd, buf.get() + len, room < kMaxTransfer ? room : kMaxTransfer);
      if (r < 0) {
        if (errno == EINTR) continue;
        return bareError(describe("read", path, errno));
      }
      if (r == 0) break;
      len += static_cast<size_t>(r);
    }
    return inputText{std::move(buf), len};
  } catch (const std::bad_alloc&) {  // also a size no allocation can have
    return bareError("out of memory");
  }
}

}  // namespace

int runCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd) {
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  const parsedArgs parsed = parseOptions(kOptions, args.empty() ? args : args.subspan(1));
  switch (parsed.Outcome) {
    case parseOutcome::help:
      say(errFd, parserUsage(program, kOptions));
      return 0;
    case parseOutcome::rejected:
      say(errFd, parsed.Message + "\n" + parserUsage(program, kOptions));
      return 2;
    case parseOutcome::parsed:
      break;
  }
  if (!parsed.Positional.empty()) {
    say(errFd, "Usage: " + std::string(program) + " [OPTION...]\n" + optionListing(kOptions));
    return 1;
  }
  const std::string_view inPath = parsed.Values[optIn];
  const std::string_view outPath = parsed.Values[optOut];
  const std::string_view pemType = parsed.Values[optPem];

  // Declared in this order so that the output file is closed before the input.
  ownedFd inFile, outFile;

  int in = inFd;
  if (!inPath.empty()) {
    in = inFile.Fd = openFile(inPath, O_RDONLY);
    if (in < 0) {
      sayOpenFailure(errFd, inPath, errno);
      return 1;
    }
  }

  bytes output;
  {
    result<inputText> text = readAll(in, inPath.empty() ? "/dev/stdin" : inPath);
    if (!text.ok()) {
      say(errFd, "Error reading input: " + text.err->message() + "\n");
      return 1;
    }
    auto compiled = compileText(text.value.view());
    if (!compiled.ok()) {
      say(errFd, "Syntax error: " + compiled.err->message() + "\n");
      return 1;
    }
    output = std::move(compiled.value);
  }  // the source text is no longer needed

  if (!pemType.empty()) {
    try {
      output = encodePEM(pemType, output);
    } catch (const std::bad_alloc&) {
      say(errFd, "Error writing output: out of memory\n");
      return 1;
    }
  }

  int out = outFd;
  if (!outPath.empty()) {
    out = outFile.Fd = openFile(outPath, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
      sayOpenFailure(errFd, outPath, errno);
      return 1;
    }
  }

  if (int err = writeAll(out, output.data(), output.size()); err != 0) {
    say(errFd, "Error writing output: " +
                   describe("write", outPath.empty() ? "/dev/stdout" : outPath, err) + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tagsmith
