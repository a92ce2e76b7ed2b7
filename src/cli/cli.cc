#include "cli.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "capacity.h"
#include "group_compiler.h"
#include "input_forms.h"
#include "options.h"
#include "pem.h"
#include "printer.h"
#include "tagsmith/tagsmith.h"
#include "text.h"

namespace tagsmith {

namespace {

// The options of tagsmith.
enum OptionIndex : size_t { kOptIn, kOptOut, kOptPem };

constexpr OptionDef kOptions[] = {
    {"i", "input file to use (defaults to stdin)"},
    {"o", "output file to use (defaults to stdout)"},
    {"pem", "if provided, format the output as a PEM block with this type"},
};

// The options of tagsmith-decompile.
enum DecompileOptionIndex : size_t { kDecompileOptIn, kDecompileOptOut, kDecompileOptForm };

constexpr OptionDef kDecompileOptions[] = {
    {"i", "input file to use (defaults to stdin)"},
    {"o", "output file to use (defaults to stdout)"},
    {"form", "input form: der (octets, or PEM text when armoured; the default), hex or base64"},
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
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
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
struct InputText {
  std::unique_ptr<char[]> data;
  size_t size = 0;

  std::string_view view() const { return {data.get(), size}; }
};

// Reads `fd` to its end. A regular file's size sizes the buffer up front; for
// anything else the buffer doubles as needed. The error is "read PATH: ..."
// or "out of memory".
Result<InputText> readAll(int fd, std::string_view path) {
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
    return InputText{std::move(buf), len};
  } catch (const std::bad_alloc&) {  // also a size no allocation can have
    return bareError("out of memory");
  }
}

// Checks the values of parsed options beyond what the parser knows: the
// reason to reject the command line, or nothing.
using ValueCheck = std::optional<std::string> (*)(const ParsedArgs&);

// Parses the command line of a command with the options `defs` and no
// positional arguments. Returns the values, or prints help, the rejection
// (by the parser or by `check`) or the usage and sets the status to end with.
std::optional<ParsedArgs> parseCommandLine(std::span<const std::string_view> args,
                                           std::span<const OptionDef> defs, int errFd,
                                           int& status, ValueCheck check = nullptr) {
  const std::string_view program = args.empty() ? std::string_view() : args[0];
  ParsedArgs parsed = parseOptions(defs, args.empty() ? args : args.subspan(1));
  switch (parsed.outcome) {
    case ParseOutcome::help:
      say(errFd, parserUsage(program, defs));
      status = 0;
      return std::nullopt;
    case ParseOutcome::rejected:
      say(errFd, parsed.message + "\n" + parserUsage(program, defs));
      status = 2;
      return std::nullopt;
    case ParseOutcome::parsed:
      break;
  }
  if (check) {
    if (std::optional<std::string> reason = check(parsed)) {
      say(errFd, *reason + "\n" + parserUsage(program, defs));
      status = 2;
      return std::nullopt;
    }
  }
  if (!parsed.positional.empty()) {
    say(errFd, "Usage: " + std::string(program) + " [OPTION...]\n" + optionListing(defs));
    status = 1;
    return std::nullopt;
  }
  return parsed;
}

// Reads the whole input: the file at `path`, or `fd` when no path is given.
// Prints the error when it fails.
std::optional<InputText> readInput(std::string_view path, int fd, int errFd) {
  OwnedFd file;
  if (!path.empty()) {
    fd = file.fd = openFile(path, O_RDONLY);
    if (fd < 0) {
      sayOpenFailure(errFd, path, errno);
      return std::nullopt;
    }
  }
  Result<InputText> text = readAll(fd, path.empty() ? "/dev/stdin" : path);
  if (!text.ok()) {
    say(errFd, "Error reading input: " + text.err->message() + "\n");
    return std::nullopt;
  }
  return std::move(text.value);
}

// Writes the result, one piece after another: to the file at `path`, opened
// (created, or truncated) only now, or to `fd` when no path is given. Returns
// the exit status, printing the error when it fails.
int writeOutput(std::string_view path, int fd, std::span<const std::string_view> pieces, int errFd) {
  OwnedFd file;
  if (!path.empty()) {
    fd = file.fd = openFile(path, O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
      sayOpenFailure(errFd, path, errno);
      return 1;
    }
  }
  for (const std::string_view piece : pieces) {
    if (int err = writeAll(fd, piece.data(), piece.size()); err != 0) {
      say(errFd, "Error writing output: " +
                     describe("write", path.empty() ? "/dev/stdout" : path, err) + "\n");
      return 1;
    }
  }
  return 0;
}

// The input forms of tagsmith-decompile, by the value of -form.
std::optional<InputForm> inputFormNamed(std::string_view name) {
  if (name.empty() || name == "der") return InputForm::binary;
  if (name == "hex") return InputForm::hex;
  if (name == "base64") return InputForm::base64;
  return std::nullopt;
}

std::optional<std::string> checkInputForm(const ParsedArgs& parsed) {
  if (inputFormNamed(parsed.values[kDecompileOptForm])) return std::nullopt;
  return "invalid value " + quote(parsed.values[kDecompileOptForm]) + " for -form: der, hex or base64";
}

}  // namespace

int runCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd) {
  int status = 0;
  const std::optional<ParsedArgs> parsed = parseCommandLine(args, kOptions, errFd, status);
  if (!parsed) return status;
  const std::string_view pemType = parsed->values[kOptPem];

  Bytes output;
  {
    const std::optional<InputText> text = readInput(parsed->values[kOptIn], inFd, errFd);
    if (!text) return 1;
    auto compiled = compileText(text->view());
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
  const std::string_view whole(reinterpret_cast<const char*>(output.data()), output.size());
  return writeOutput(parsed->values[kOptOut], outFd, {&whole, 1}, errFd);
}

int runDecompileCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd) {
  int status = 0;
  const std::optional<ParsedArgs> parsed =
      parseCommandLine(args, kDecompileOptions, errFd, status, checkInputForm);
  if (!parsed) return status;
  const InputForm form = *inputFormNamed(parsed->values[kDecompileOptForm]);

  std::vector<std::string> output;  // the text, in pieces
  {
    const std::optional<InputText> input = readInput(parsed->values[kDecompileOptIn], inFd, errFd);
    if (!input) return 1;
    try {
      const std::string_view text = input->view();
      if (form == InputForm::binary && !hasPEMArmour(text)) {
        // Octets as they are: decompiled where they lie, without a copy.
        output = decompileInPieces({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
      } else {
        DecompileResult r = decompileInput(text, form);
        if (!r.ok()) {
          say(errFd, "Error decoding input: " + r.error->message + "\n");
          return 1;
        }
        output.push_back(std::move(r.text));
      }
    } catch (const std::bad_alloc&) {
      say(errFd, "Error decoding input: out of memory\n");
      return 1;
    }
  }  // the input is no longer needed
  const std::vector<std::string_view> pieces(output.begin(), output.end());
  return writeOutput(parsed->values[kDecompileOptOut], outFd, pieces, errFd);
}

}  // namespace tagsmith
