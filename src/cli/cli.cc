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
    {"form", "input form: der (octets as they are), pem, hex or base64; by default PEM text when armoured, else octets"},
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
//
// The file is opened for writing only, as a shell's redirection does: a file
// of mode 0200 can be written, and a pipe or FIFO named by the path (such as
// /dev/stdout) gains no reader in this process, so a write fails with EPIPE
// once its reader has gone instead of blocking for ever on a full pipe.
int writeOutput(std::string_view path, int fd, std::span<const std::string_view> pieces, int errFd) {
  OwnedFd file;
  if (!path.empty()) {
    fd = file.fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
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
  if (name.empty()) return InputForm::detect;
  if (name == "der") return InputForm::der;
  if (name == "pem") return InputForm::pem;
  if (name == "hex") return InputForm::hex;
  if (name == "base64") return InputForm::base64;
  return std::nullopt;
}

std::optional<std::string> checkInputForm(const ParsedArgs& parsed) {
  if (inputFormNamed(parsed.values[kDecompileOptForm])) return std::nullopt;
  return "invalid value " + quote(parsed.values[kDecompileOptForm]) + " for -form: der, pem, hex or base64";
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

  const std::optional<InputText> input = readInput(parsed->values[kDecompileOptIn], inFd, errFd);
  if (!input) return 1;
  const std::string_view text = input->view();
  Result<DecodedInput> decoded;
  try {
    decoded = decodeInput(text, form);
  } catch (const std::bad_alloc&) {
    say(errFd, "Error decoding input: out of memory\n");
    return 1;
  }
  if (!decoded.ok()) {
    say(errFd, "Error decoding input: " + decoded.err->message() + "\n");
    return 1;
  }
  for (const std::string& w : decoded.value.warnings) say(errFd, "Warning: " + w + "\n");

  // The text is written as it is made, to the output opened only now.
  const std::string_view outPath = parsed->values[kDecompileOptOut];
  OwnedFd file;
  if (!outPath.empty()) {
    outFd = file.fd = openFile(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (outFd < 0) {
      sayOpenFailure(errFd, outPath, errno);
      return 1;
    }
  }
  int writeError = 0;
  const TextWriter write = [&](std::string_view chunk) {
    if (writeError == 0) writeError = writeAll(outFd, chunk.data(), chunk.size());
  };
  try {
    std::vector<PemBlock>& blocks = decoded.value.blocks;
    if (decoded.value.readAs == InputForm::der) {
      // Octets as they are: decompiled where they lie, without a copy.
      decompileTo({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, write);
    }
    for (size_t k = 0; k < blocks.size() && writeError == 0; ++k) {
      if (decoded.value.readAs == InputForm::pem) {
        std::string comment(k > 0 ? "\n" : "");
        comment += pemBlockComment(k, blocks[k].label, blocks[k].octets.size());
        write(comment);
      }
      decompileTo(blocks[k].octets, write);
      Bytes().swap(blocks[k].octets);
    }
  } catch (const std::bad_alloc&) {
    say(errFd, "Error writing output: out of memory\n");
    return 1;
  }
  if (writeError != 0) {
    say(errFd, "Error writing output: " + describe("write", outPath.empty() ? "/dev/stdout" : outPath, writeError) +
                   "\n");
    return 1;
  }
  return 0;
}

}  // namespace tagsmith
