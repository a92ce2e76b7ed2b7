#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/capacity.h"
#include "cli_io.h"
#include "check/checker.h"
#include "compile/group_compiler.h"
#include "decompile/input_forms.h"
#include "mutate/mutator.h"
#include "options.h"
#include "decompile/pem.h"
#include "decompile/printer.h"
#include "tagsmith/tagsmith.h"
#include "base/text.h"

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
enum DecompileOptionIndex : size_t { kDecompileOptIn, kDecompileOptOut, kDecompileOptForm, kDecompileOptCheck, kDecompileOptSchema };

constexpr OptionDef kDecompileOptions[] = {
    {"i", "input file to use (defaults to stdin)"},
    {"o", "output file to use (defaults to stdout)"},
    {"form", "input form: der (octets as they are), pem, hex, base64 or pasted (PEM when armoured, else hex, else "
     "base64); by default PEM text when armoured, else octets"},
    {"check", "print only the departures from DER, one a line (OFFSET: CLAUSE (RULE) PATH: MESSAGE); status 3 if any",
     true},
    {"schema", "the definition that names the fields: certificate, crl, request, private-key, cms, pkcs12, "
               "ocsp-response, ... or none; by default each top-level element's kind is found from its structure "
               "or PEM label"},
};

// The definition -schema names, or Naming::off() for "none", or the kind of
// each top-level element found (no -schema). Nothing for a name no root has.
std::optional<Naming> namingOf(std::string_view name) {
  if (name.empty()) return Naming{};
  if (name == "none") return Naming::off();
  const uint32_t root = builtinSchema().rootNamed(name);
  if (root == kNone) return std::nullopt;
  return Naming{true, root};
}

// The error for a -schema value that names no definition.
std::string schemaError(std::string_view name) {
  std::string out = "invalid value " + quote(name) + " for -schema: none";
  for (const SchemaRoot& r : builtinSchema().roots) out.append(", ").append(r.alias);
  return out;
}

// How the elements of a PEM block are named: as -schema says, else as its
// label picks, else found from their structure.
Naming namingFor(const Naming& given, bool schemaGiven, std::string_view label) {
  if (schemaGiven || !given.on) return given;
  const uint32_t root = builtinSchema().rootForLabel(label);
  return root == kNone ? given : Naming{true, root};
}

// The exit status of tagsmith-decompile -check when it found departures.
constexpr int kFoundDepartures = 3;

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

// Writes a long text to a descriptor from a thread of its own, so that the
// system's copy of one chunk overlaps with the making of the next. The
// first kChunk octets are written as they come, with no thread: most texts
// are short. Past them, pieces are gathered into chunks of kChunk octets:
// one is filled while the other is written, so the memory held is bounded
// whatever the text's size. When no thread can be started, everything is
// written as it comes. The first failed write ends the writing: later
// pieces are dropped, and finish() gives its errno.
class ChunkWriter {
 public:
  static constexpr size_t kChunk = size_t{2} << 20;
  static constexpr size_t kChunks = 2;

  explicit ChunkWriter(int fd) : fd_(fd) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  ~ChunkWriter() { finish(); }

  void write(std::string_view piece) {
    if (!thread_.joinable() && (direct_ < kChunk || !start())) {
      direct_ += piece.size();
      if (error_ == 0) error_ = writeAll(fd_, piece.data(), piece.size());
      return;
    }
    while (!piece.empty()) {
      if (!current_.data) current_ = spareChunk();
      const size_t n = std::min(piece.size(), kChunk - current_.size);
      std::memcpy(current_.data.get() + current_.size, piece.data(), n);
      current_.size += n;
      piece.remove_prefix(n);
      if (current_.size == kChunk) handOff();
    }
  }

  // Writes what is left and waits for it. Gives 0 or the first errno.
  int finish() {
    if (thread_.joinable()) {
      if (current_.size > 0) handOff();
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    return error_;
  }

 private:
  struct Chunk {
    WritableBuffer data;
    size_t size = 0;
  };

  // Starts the writing thread, once. Gives whether it runs.
  bool start() {
    if (tried_) return false;
    tried_ = true;
    try {
      thread_ = std::thread([this] { drain(); });
    } catch (const std::system_error&) {
      return false;  // written as it comes
    }
    return true;
  }

  Chunk spareChunk() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !spare_.empty() || made_ < kChunks; });
    if (!spare_.empty()) {
      Chunk chunk = std::move(spare_.back());
      spare_.pop_back();
      return chunk;
    }
    ++made_;
    lock.unlock();
    size_t size = kChunk;
    return {allocateWritable(size), 0};
  }

  void handOff() {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(current_));
    }
    current_ = {};
    changed_.notify_all();
  }

  // The writing thread: the chunks in the order they were handed off.
  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !full_.empty() || done_; });
      if (full_.empty()) return;
      Chunk chunk = std::move(full_.front());
      full_.erase(full_.begin());
      const bool failed = error_ != 0;
      lock.unlock();
      const int err = failed ? 0 : writeAll(fd_, chunk.data.get(), chunk.size);
      chunk.size = 0;
      lock.lock();
      if (err != 0) error_ = err;
      spare_.push_back(std::move(chunk));
      changed_.notify_all();
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Chunk> full_;   // handed off, in order
  std::vector<Chunk> spare_;  // written, for reuse
  Chunk current_;
  size_t made_ = 0;
  size_t direct_ = 0;  // octets written as they came
  bool done_ = false, tried_ = false;
  int error_ = 0;
  std::thread thread_;
};

}  // namespace

// Messages are best effort: a failure to print one changes nothing.
void say(int fd, std::string_view text) { (void)writeAll(fd, text.data(), text.size()); }

namespace {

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
  WritableBuffer data;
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
    WritableBuffer buf = allocateWritable(cap);
    size_t len = 0;
    for (;;) {
      if (len == cap) {
        if (cap > SIZE_MAX / 2) return bareError("out of memory");
        size_t larger = cap * 2;
        WritableBuffer bigger = allocateWritable(larger);
        std::memcpy(bigger.get(), buf.get(), len);
        buf = std::move(bigger);
        cap = larger;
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

}  // namespace

std::optional<ParsedArgs> parseCommandLine(std::span<const std::string_view> args,
                                           std::span<const OptionDef> defs, int errFd,
                                           int& status, ValueCheck check) {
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

namespace {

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

// Opens the output file at `path` (created, or truncated) into `file` and
// points `fd` at it; with no path, leaves `fd` as it is. Gives false, printing
// the error, when the file cannot be opened.
//
// The file is opened for writing only, as a shell's redirection does: a file
// of mode 0200 can be written, and a pipe or FIFO named by the path (such as
// /dev/stdout) gains no reader in this process, so a write fails with EPIPE
// once its reader has gone instead of blocking for ever on a full pipe.
bool openOutput(std::string_view path, OwnedFd& file, int& fd, int errFd) {
  if (path.empty()) return true;
  fd = file.fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd >= 0) return true;
  sayOpenFailure(errFd, path, errno);
  return false;
}

}  // namespace

int writeOutput(std::string_view path, int fd, std::span<const std::string_view> pieces, int errFd) {
  OwnedFd file;
  if (!openOutput(path, file, fd, errFd)) return 1;
  for (const std::string_view piece : pieces) {
    if (int err = writeAll(fd, piece.data(), piece.size()); err != 0) {
      say(errFd, "Error writing output: " +
                     describe("write", path.empty() ? "/dev/stdout" : path, err) + "\n");
      return 1;
    }
  }
  return 0;
}

namespace {

// The input form a -form value names: the library's table, and no value
// for the default.
std::optional<InputForm> inputFormOption(std::string_view name) {
  if (name.empty()) return InputForm::detect;
  if (name == inputFormName(InputForm::detect)) return std::nullopt;  // the default has no name here
  return inputFormNamed(name);
}

std::string invalidInputForm(std::string_view value) {
  return "invalid value " + quote(value) + " for -form: " + inputFormChoices();
}

std::optional<std::string> checkInputForm(const ParsedArgs& parsed) {
  if (!namingOf(parsed.values[kDecompileOptSchema])) return schemaError(parsed.values[kDecompileOptSchema]);
  if (inputFormOption(parsed.values[kDecompileOptForm])) return std::nullopt;
  return invalidInputForm(parsed.values[kDecompileOptForm]);
}

// The lines of -check are handed on in chunks of about this size.
constexpr size_t kCheckChunk = size_t{1} << 20;

// The lines -check prints for one input's octets, written as they are
// found: "OFFSET: CLAUSE (RULE) PATH: MESSAGE" for each departure (without
// " PATH" where the element has no name), after `heading` (once, before
// the first). Gives whether there were any.
bool writeFindings(std::span<const uint8_t> octets, std::string_view heading, const TextWriter& write,
                   const Naming& naming) {
  std::string out;
  bool found = false;
  checkOctets(octets, naming, [&](const DeparturesHere& here, std::string_view path) {
    if (!found) out += heading;
    found = true;
    for (size_t i = 0; i < here.size(); ++i) {
      const DerRule& rule = derRules()[here.rule(i)];
      char digits[20];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, here.offset()).ptr);
      out.append(": ").append(rule.clause).append(" (").append(rule.name).append(")");
      if (!path.empty()) out.append(" ").append(path);
      out.append(": ").append(here.message(i)) += '\n';
    }
    if (out.size() >= kCheckChunk) {
      write(out);
      out.clear();
    }
  });
  if (!out.empty()) write(out);
  return found;
}

// -check over the whole input: the findings of raw octets; of every PEM
// block, each block that has findings after a line naming it when there are
// several ("# PEM block 2 "CERTIFICATE" (483 octets)", as the text names
// them). Offsets count from the start of the block's octets.
bool checkInput(std::string_view text, DecodedInput& decoded, const TextWriter& write, const Naming& naming,
                bool schemaGiven) {
  if (decoded.readAs == InputForm::der)
    return writeFindings({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, {}, write, naming);
  bool found = false;
  for (size_t k = 0; k < decoded.blocks.size(); ++k) {
    PemBlock& b = decoded.blocks[k];
    const std::string heading = decoded.blocks.size() > 1 ? pemBlockComment(k, b.label, b.octets.size()) : "";
    found |= writeFindings(b.octets, heading, write, namingFor(naming, schemaGiven, b.label));
    Bytes().swap(b.octets);
  }
  return found;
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
  const InputForm form = *inputFormOption(parsed->values[kDecompileOptForm]);
  const Naming naming = *namingOf(parsed->values[kDecompileOptSchema]);
  const bool schemaGiven = !parsed->values[kDecompileOptSchema].empty();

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

  // The text, or the findings of -check, written as they are made, to the
  // output opened only now.
  const std::string_view outPath = parsed->values[kDecompileOptOut];
  OwnedFd file;
  if (!openOutput(outPath, file, outFd, errFd)) return 1;
  ChunkWriter writer(outFd);
  const TextWriter write = [&](std::string_view chunk) { writer.write(chunk); };
  auto writeFailed = [&](int err) {
    say(errFd, "Error writing output: " + describe("write", outPath.empty() ? "/dev/stdout" : outPath, err) + "\n");
    return 1;
  };

  if (!parsed->values[kDecompileOptCheck].empty()) {
    bool found = false;
    try {
      found = checkInput(text, decoded.value, write, naming, schemaGiven);
    } catch (const std::bad_alloc&) {
      say(errFd, "Error writing output: out of memory\n");
      return 1;
    }
    if (int err = writer.finish(); err != 0) return writeFailed(err);
    return found ? kFoundDepartures : 0;
  }

  // Helper threads for the text, one fewer than the processors (the calling
  // thread and the writer's have work too), at most 3.
  PiecesOptions pieces;
  pieces.threads = std::min(3u, std::max(std::thread::hardware_concurrency(), 2u) - 1);
  try {
    std::vector<PemBlock>& blocks = decoded.value.blocks;
    if (decoded.value.readAs == InputForm::der) {
      // Octets as they are: decompiled where they lie, without a copy.
      decompileInPieces({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, write, FastPaths::on,
                        pieces, naming);
    }
    for (size_t k = 0; k < blocks.size(); ++k) {
      if (decoded.value.readAs == InputForm::pem) {
        std::string comment(k > 0 ? "\n" : "");
        comment += pemBlockComment(k, blocks[k].label, blocks[k].octets.size());
        write(comment);
      }
      decompileInPieces(blocks[k].octets, write, FastPaths::on, pieces,
                        namingFor(naming, schemaGiven, blocks[k].label));
      Bytes().swap(blocks[k].octets);
    }
  } catch (const std::bad_alloc&) {
    say(errFd, "Error writing output: out of memory\n");
    return 1;
  }
  if (int err = writer.finish(); err != 0) return writeFailed(err);
  return 0;
}

namespace {

// The options of tagsmith-mutate.
enum MutateOptionIndex : size_t { kMutateOptIn, kMutateOptOut, kMutateOptForm, kMutateOptRule, kMutateOptCount, kMutateOptSeed, kMutateOptText, kMutateOptList, kMutateOptSplice, kMutateOptResign, kMutateOptSchema };

constexpr OptionDef kMutateOptions[] = {
    {"i", "input file to use (defaults to stdin)"},
    {"o", "directory the variants and manifest.jsonl are written to (made if it does not exist)"},
    {"form", "input form: der (octets as they are), pem, hex, base64 or pasted (PEM when armoured, else hex, else "
     "base64); by default PEM text when armoured, else octets"},
    {"rule", "the rules to break, NAME,NAME,... (defaults to all; -list names them)"},
    {"n", "write COUNT variants chosen by -seed instead of every one"},
    {"seed", "the seed that chooses the variants of -n (defaults to 0)"},
    {"text", "also write each variant's text, NNNNN.txt", true},
    {"list", "print the rules, one a line: name, clause, what the break does", true},
    {"splice", "a second input, in the same form, whose elements the spliced rule puts into the first"},
    {"resign", "re-sign each variant of a certificate, CRL, CSR or OCSP response with the private key in this file "
               "(PEM or DER; needs libcrypto)"},
    {"schema", "the definition that names the fields in the manifest and texts: certificate, crl, request, ... "
               "or none; by default each top-level element's kind is found from its structure"},
};

// A decimal number of at most 64 bits, digits only.
std::optional<uint64_t> decimalNumber(std::string_view s) {
  if (s.empty() || s.size() > 20) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The rules named by -rule, in the order given, or the first unknown name.
std::vector<const BreakRule*> rulesNamed(std::string_view list, std::string_view& unknown) {
  std::vector<const BreakRule*> rules;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const BreakRule* rule = breakRuleNamed(name);
    if (!rule) {
      unknown = name;
      return {};
    }
    if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(rule);
  }
  return rules;
}

std::optional<std::string> checkMutateOptions(const ParsedArgs& parsed) {
  if (!namingOf(parsed.values[kMutateOptSchema])) return schemaError(parsed.values[kMutateOptSchema]);
  if (!inputFormOption(parsed.values[kMutateOptForm])) {
    return invalidInputForm(parsed.values[kMutateOptForm]);
  }
  const bool list = !parsed.values[kMutateOptList].empty();
  if (!list && parsed.values[kMutateOptOut].empty()) return std::string("-o DIR is required");
  if (!parsed.values[kMutateOptCount].empty() && !decimalNumber(parsed.values[kMutateOptCount])) {
    return "invalid value " + quote(parsed.values[kMutateOptCount]) + " for -n: a count of variants";
  }
  if (!parsed.values[kMutateOptSeed].empty()) {
    if (!decimalNumber(parsed.values[kMutateOptSeed])) {
      return "invalid value " + quote(parsed.values[kMutateOptSeed]) + " for -seed: a number below 2^64";
    }
    if (parsed.values[kMutateOptCount].empty()) return std::string("-seed chooses the variants of -n, and -n is not given");
  }
  std::string_view unknown;
  if (rulesNamed(parsed.values[kMutateOptRule], unknown).empty() && !unknown.empty()) {
    return "unknown rule " + quote(unknown) + " for -rule (-list names them)";
  }
  return std::nullopt;
}

// The listing of -list: one rule a line, in columns.
std::string ruleListing() {
  size_t nameWidth = 0;
  size_t clauseWidth = 0;
  for (const BreakRule& rule : breakRules()) {
    nameWidth = std::max(nameWidth, rule.name.size());
    clauseWidth = std::max(clauseWidth, std::max<size_t>(rule.clause.size(), 1));
  }
  std::string out;
  for (const BreakRule& rule : breakRules()) {
    const std::string_view clause = rule.clause.empty() ? "-" : rule.clause;
    out.append(rule.name).append(nameWidth + 2 - rule.name.size(), ' ');
    out.append(clause).append(clauseWidth + 2 - clause.size(), ' ');
    out.append(rule.summary).append("\n");
  }
  return out;
}

// The octets an input stands for, read as tagsmith-decompile reads it; all
// PEM blocks one after another.
Result<Bytes> inputOctets(std::string_view text, InputForm form) {
  Result<DecodedInput> decoded = decodeInput(text, form);
  if (!decoded.ok()) return *decoded.err;
  if (decoded.value.readAs == InputForm::der) return Bytes(text.begin(), text.end());
  Bytes octets;
  for (const PemBlock& b : decoded.value.blocks) octets.insert(octets.end(), b.octets.begin(), b.octets.end());
  return octets;
}

// Reads and decodes one input of tagsmith-mutate, printing the error.
std::optional<Bytes> readMutateInput(std::string_view path, int fd, InputForm form, int errFd) {
  const std::optional<InputText> text = readInput(path, fd, errFd);
  if (!text) return std::nullopt;
  Result<Bytes> octets = inputOctets(text->view(), form);
  if (!octets.ok()) {
    say(errFd, "Error decoding input: " + octets.err->message() + "\n");
    return std::nullopt;
  }
  return std::move(octets.value);
}

// Appends one line of manifest.jsonl to `line`. `offset` is the break's,
// moved by -resign where it re-signed; `field` is the path of names in the
// input of the element the break was made at, null where it has none;
// `resigned` holds the fields of -resign, if any.
void appendManifestLine(std::string& line, std::string_view file, const MadeBreak& made, size_t offset,
                        std::string_view field, std::string_view resigned) {
  line += "{\"file\":";
  appendJsonString(line, file);
  line += ",\"rule\":";
  appendJsonString(line, made.rule->name);
  line += ",\"clause\":";
  if (made.rule->clause.empty()) {
    line += "null";
  } else {
    appendJsonString(line, made.rule->clause);
  }
  line += ",\"offset\":" + std::to_string(offset) + ",\"path\":[";
  for (size_t k = 0; k < made.path.size(); ++k) {
    if (k > 0) line += ',';
    line += std::to_string(made.path[k]);
  }
  line += "],\"description\":";
  appendJsonString(line, made.description);
  line += ",\"field\":";
  if (field.empty()) {
    line += "null";
  } else {
    appendJsonString(line, field);
  }
  // The departures the variant has besides its rule's, where there are any:
  // the first few, and how many more.
  if (!made.also.empty()) {
    line += ",\"also\":[";
    for (size_t k = 0; k < made.also.size(); ++k) {
      if (k > 0) line += ',';
      line += "{\"rule\":";
      appendJsonString(line, derRules()[made.also[k].rule].name);
      line += ",\"offset\":" + std::to_string(made.also[k].offset) + "}";
    }
    line += ']';
  }
  if (made.alsoMore > 0) line += ",\"also_more\":" + std::to_string(made.alsoMore);
  line += resigned;
  line += "}\n";
}

// Makes the directory `path` unless it is one already. Prints the error.
bool makeDirectory(std::string_view path, int errFd) {
  const std::string p(path);
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  const int err = errno;
  struct stat st;
  if (err == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  say(errFd, "Error creating directory " + p + ": " + describe("mkdir", path, err == EEXIST ? ENOTDIR : err) + "\n");
  return false;
}

// The Resigner of -resign KEY for `input`, made by `make`; prints the
// warning, or the error.
std::optional<Resigner> readResigner(std::string_view keyPath, std::span<const uint8_t> input, ResignerMaker make,
                                     int errFd) {
  const std::optional<InputText> key = readInput(keyPath, -1, errFd);
  if (!key) return std::nullopt;
  Result<Resigner> resigner = make({reinterpret_cast<const uint8_t*>(key->data.get()), key->size}, input);
  if (!resigner.ok()) {
    say(errFd, "Error: -resign " + std::string(keyPath) + ": " + resigner.err->message() + "\n");
    return std::nullopt;
  }
  if (!resigner.value.warning.empty()) say(errFd, "Warning: -resign: " + resigner.value.warning + "\n");
  return std::move(resigner.value);
}

// The manifest's fields of -resign: re-signs `octets` in place, moving
// `offset` with them.
std::string resignFields(const Resigner& resigner, Bytes& octets, size_t& offset) {
  std::string why;
  if (resigner.resign(octets, offset, why)) return ",\"resigned\":true";
  std::string fields = ",\"resigned\":false,\"resign_error\":";
  appendJsonString(fields, why);
  return fields;
}

}  // namespace

int runMutateCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd, ResignerMaker resign) {
  int status = 0;
  const std::optional<ParsedArgs> parsed =
      parseCommandLine(args, kMutateOptions, errFd, status, checkMutateOptions);
  if (!parsed) return status;
  const std::vector<std::string_view>& v = parsed->values;
  if (!v[kMutateOptList].empty()) {
    const std::string listing = ruleListing();
    const std::string_view whole = listing;
    return writeOutput("", outFd, {&whole, 1}, errFd);
  }
  if (!v[kMutateOptResign].empty() && !resign) {
    say(errFd, "-resign needs libcrypto, and this tagsmith-mutate was built without it\n");
    return 2;
  }
  const InputForm form = *inputFormOption(v[kMutateOptForm]);
  std::string_view unknown;
  const std::vector<const BreakRule*> rules = rulesNamed(v[kMutateOptRule], unknown);

  try {
    const std::optional<Bytes> octets = readMutateInput(v[kMutateOptIn], inFd, form, errFd);
    if (!octets) return 1;
    std::optional<Bytes> splice = Bytes{};
    if (!v[kMutateOptSplice].empty()) {
      splice = readMutateInput(v[kMutateOptSplice], -1, form, errFd);
      if (!splice) return 1;
    }
    std::optional<Resigner> resigner;
    if (!v[kMutateOptResign].empty()) {
      resigner = readResigner(v[kMutateOptResign], *octets, resign, errFd);
      if (!resigner) return 1;
    }
    const std::string_view dir = v[kMutateOptOut];
    if (!makeDirectory(dir, errFd)) return 1;

    const ElementTable elements = locateElements(*octets);
    const Naming naming = *namingOf(v[kMutateOptSchema]);
    std::vector<ElementDefinition> definitions;
    const FieldPaths fields(*octets, elements, naming, &definitions);
    const ElementTable spliceElements = locateElements(*splice);
    const MutationInput input{*octets, elements, *splice, spliceElements, definitions};
    const bool withText = !v[kMutateOptText].empty();
    // The manifest is written as the variants are made, a chunk at a time,
    // to a file that takes its name once all are.
    const std::string manifestPath = std::string(dir) + "/manifest.jsonl";
    const std::string partialPath = manifestPath + ".partial";
    OwnedFd manifestFile;
    int manifestFd = -1;
    if (!openOutput(partialPath, manifestFile, manifestFd, errFd)) return 1;
    std::string manifest;
    size_t count = 0;
    int failed = 0;
    auto flushManifest = [&] {
      if (failed || manifest.empty()) return;
      if (const int err = writeAll(manifestFd, manifest.data(), manifest.size()); err != 0) {
        say(errFd, "Error writing output: " + describe("write", partialPath, err) + "\n");
        failed = 1;
      }
      manifest.clear();
    };
    auto write = [&](const MadeBreak& made) {
      if (failed) return;
      char name[32];
      std::snprintf(name, sizeof name, "%05zu", ++count);
      const std::string base = std::string(dir) + "/" + name;
      // With -resign, the variant re-signed where it can be.
      Bytes resigned;
      size_t offset = made.variant.offset;
      std::string resignedFields;
      if (resigner) {
        resigned = made.variant.octets;
        resignedFields = resignFields(*resigner, resigned, offset);
      }
      const Bytes& octets = resigner ? resigned : made.variant.octets;
      const std::string_view der(reinterpret_cast<const char*>(octets.data()), octets.size());
      failed = writeOutput(base + ".der", -1, {&der, 1}, errFd);
      if (!failed && withText) {
        const std::string text = decompileOctets(octets, FastPaths::on, naming);
        const std::string_view whole = text;
        failed = writeOutput(base + ".txt", -1, {&whole, 1}, errFd);
      }
      appendManifestLine(manifest, std::string(name) + ".der", made, offset, fields.of(made.inputPath), resignedFields);
      if (manifest.size() >= (size_t{1} << 20)) flushManifest();
    };
    if (v[kMutateOptCount].empty()) {
      forEachBreak(input, rules, write);
    } else {
      SplitMix64 rng{decimalNumber(v[kMutateOptSeed]).value_or(0)};
      MadeBreak made;
      for (uint64_t k = *decimalNumber(v[kMutateOptCount]); k > 0 && !failed; --k) {
        if (!makeRandomBreak(input, rules, rng, true, made)) break;
        write(made);
      }
    }
    flushManifest();
    if (!failed && ::rename(partialPath.c_str(), manifestPath.c_str()) != 0) {
      say(errFd, "Error writing output: " + describe("rename", manifestPath, errno) + "\n");
      failed = 1;
    }
    if (failed) ::unlink(partialPath.c_str());
    return failed;
  } catch (const std::bad_alloc&) {
    say(errFd, "Error writing output: out of memory\n");
    return 1;
  }
}

}  // namespace tagsmith
