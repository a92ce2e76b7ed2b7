// Fuzzes the command's front end in process: a few arguments from a small
// vocabulary (options, values, paths, junk) and a source text, all taken from
// the fuzz data, with memfds, pipes or bad descriptors for the standard
// streams. Each run happens in a private directory that is laid anew before
// it: the source text in in.txt, an empty directory dir. The fuzzer works in
// that directory, so corpus and artifact paths given to it must be absolute.
//
// Checked for every input:
//   - the status is 0, 1 or 2;
//   - a failed run writes nothing to standard output, changes no file and
//     says why on standard error in one of the command's messages;
//   - no descriptor is left open;
//   - the same run twice gives the same status, the same bytes on both
//     streams and the same files;
//   - a successful run writes, to standard output or one file, the compiled
//     octets, or one well-formed PEM block whose Base64 decodes to them.
#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli.h"
#include "compile/group_compiler.h"

namespace {

namespace fs = std::filesystem;

std::string gRoot;  // the private directory, also the working directory

// Arguments are picked from this list, or made of the junk alphabet. Neither
// holds a "/" that could lead out of the private directory, except the two
// paths inside it and /dev/null.
const char* const kVocabulary[] = {
    "-i", "-o", "-pem", "--i", "--o", "--pem", "-i=in.txt", "--o=out.der", "-pem=CERTIFICATE",
    "-o=", "-pem=", "--", "-", "-h", "--help", "-help=1", "-x", "---i", "-=o",
    "in.txt", "out.der", "dir", "dir/out.der", "missing/out.der", "/dev/null", "", "PRIVATE KEY", "extra",
};
constexpr std::string_view kJunkAlphabet = "-=iopemhx1. ";

[[noreturn]] void fail(const char* what, const std::vector<std::string>& args, std::string_view text,
                       const std::string& detail = "") {
  std::fprintf(stderr, "\nfuzz_command: %s\nargs:", what);
  for (const std::string& a : args) std::fprintf(stderr, " [%s]", a.c_str());
  std::fprintf(stderr, "\ntext (%zu bytes): %.*s\n%s\n", text.size(), static_cast<int>(text.size() < 500 ? text.size() : 500),
               text.data(), detail.c_str());
  std::abort();
}

void removeRoot() {
  if (gRoot.empty()) return;
  std::error_code ec;
  fs::current_path("/", ec);
  fs::remove_all(gRoot, ec);
}

int memfd(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::perror("fuzz_command: write");
      std::abort();
    }
    data.remove_prefix(static_cast<size_t>(w));
  }
}

void resetMemfd(int fd, std::string_view content) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  writeAll(fd, content);
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
}

std::string readMemfd(int fd) {
  std::string s;
  char buf[65536];
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) std::abort();
    if (r == 0) return s;
    s.append(buf, static_cast<size_t>(r));
  }
}

// The lowest free descriptor: a descriptor left open by a run shows here.
int lowestFreeFd() {
  const int fd = ::fcntl(0, F_DUPFD, 0);
  if (fd >= 0) ::close(fd);
  return fd;
}

// The private directory's contents: relative path -> file content, or
// "<dir>" for a directory.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot() {
  Snapshot snap;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().lexically_relative(".").string();
    if (it->is_directory(ec)) {
      snap[path] = "<dir>";
    } else {
      const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        snap[path] = "<unreadable>";
        continue;
      }
      snap[path] = readMemfd(fd);
      ::close(fd);
    }
  }
  return snap;
}

void layDirectory(std::string_view text) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(".", ec)) fs::remove_all(e.path(), ec);
  const int fd = ::open("in.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  writeAll(fd, text);
  ::close(fd);
  if (::mkdir("dir", 0755) != 0) std::abort();
}

enum class InKind { memfd, pipe, closed, directory };
enum class OutKind { memfd, closed, readOnly };

struct Run {
  int status = -1;
  std::string out, err;
  Snapshot files;
};

int gIn = -1, gOut = -1, gErr = -1;

Run runOnce(const std::vector<std::string>& args, std::string_view text, InKind inKind, OutKind outKind) {
  layDirectory(text);
  int in = -1, pipeRead = -1, extra = -1;
  switch (inKind) {
    case InKind::memfd:
      resetMemfd(gIn, text);
      in = gIn;
      break;
    case InKind::pipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
      writeAll(fds[1], text);  // the caller keeps texts within a pipe's buffer
      ::close(fds[1]);
      in = pipeRead = fds[0];
      break;
    }
    case InKind::closed:
      break;
    case InKind::directory:
      in = extra = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      break;
  }
  int out = -1, readOnly = -1;
  switch (outKind) {
    case OutKind::memfd:
      resetMemfd(gOut, "");
      out = gOut;
      break;
    case OutKind::closed:
      break;
    case OutKind::readOnly:
      out = readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      break;
  }
  resetMemfd(gErr, "");

  std::vector<std::string_view> argv{"tagsmith"};
  for (const std::string& a : args) argv.push_back(a);
  const int before = lowestFreeFd();
  Run r;
  r.status = tagsmith::runCommand(argv, in, out, gErr);
  if (lowestFreeFd() != before) fail("a descriptor was left open", args, text);

  if (pipeRead >= 0) ::close(pipeRead);
  if (extra >= 0) ::close(extra);
  if (readOnly >= 0) ::close(readOnly);
  if (outKind == OutKind::memfd) r.out = readMemfd(gOut);
  r.err = readMemfd(gErr);
  r.files = snapshot();
  return r;
}

// The octets of a PEM block, if `s` is exactly one well-formed block.
std::optional<std::string> decodePEM(std::string_view s, std::string& label) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const size_t lf = s.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;  // every line ends in \n
    lines.push_back(s.substr(0, lf));
    s.remove_prefix(lf + 1);
  }
  constexpr std::string_view begin = "-----BEGIN ", end = "-----END ", dashes = "-----";
  if (lines.size() < 2) return std::nullopt;
  const std::string_view first = lines.front();
  if (first.size() < begin.size() + dashes.size() || first.substr(0, begin.size()) != begin ||
      first.substr(first.size() - dashes.size()) != dashes)
    return std::nullopt;
  label = std::string(first.substr(begin.size(), first.size() - begin.size() - dashes.size()));
  if (lines.back() != std::string(end) + label + std::string(dashes)) return std::nullopt;

  std::string b64;
  for (size_t k = 1; k + 1 < lines.size(); ++k) {
    const bool last = k + 2 == lines.size();
    if (lines[k].empty() || lines[k].size() > 64 || (!last && lines[k].size() != 64)) return std::nullopt;
    b64 += lines[k];
  }
  if (b64.size() % 4 != 0) return std::nullopt;
  static const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string octets;
  for (size_t k = 0; k < b64.size(); k += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = b64[k + j];
      size_t d = alphabet.find(c);
      if (c == '=' && k + 4 == b64.size() && j >= 2) {
        ++pad;
        d = 0;
      } else if (d == std::string_view::npos || pad > 0) {
        return std::nullopt;
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    const char group[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;  // stray bits
    octets.append(group, static_cast<size_t>(3 - pad));
  }
  return octets;
}

bool mentions(const std::vector<std::string>& args, std::string_view word) {
  for (const std::string& a : args)
    if (a.find(word) != std::string::npos) return true;
  return false;
}

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> heads) {
  for (std::string_view h : heads)
    if (s.substr(0, h.size()) == h) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);  // as the command's main() does
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "tagsmith-fuzz-command-XXXXXX").string();
  if (!::mkdtemp(tmpl.data()) || ::chdir(tmpl.c_str()) != 0) {
    std::perror("fuzz_command: private directory");
    std::abort();
  }
  gRoot = tmpl;
  std::atexit(removeRoot);
  gIn = memfd("stdin");
  gOut = memfd("stdout");
  gErr = memfd("stderr");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<std::string> args;
  const int count = fdp.ConsumeIntegralInRange<int>(0, 6);
  constexpr size_t vocabulary = sizeof kVocabulary / sizeof kVocabulary[0];
  for (int k = 0; k < count; ++k) {
    const size_t pick = fdp.ConsumeIntegralInRange<size_t>(0, vocabulary);
    if (pick < vocabulary) {
      args.emplace_back(kVocabulary[pick]);
    } else {
      std::string junk = fdp.ConsumeRandomLengthString(12);
      for (char& c : junk) c = kJunkAlphabet[static_cast<unsigned char>(c) % kJunkAlphabet.size()];
      args.push_back(std::move(junk));
    }
  }
  auto inKind = static_cast<InKind>(fdp.ConsumeIntegralInRange<int>(0, 3));
  const auto outKind = static_cast<OutKind>(fdp.ConsumeIntegralInRange<int>(0, 2));
  const std::string text = fdp.ConsumeRemainingBytesAsString();
  if (inKind == InKind::pipe && text.size() > 60000) inKind = InKind::memfd;  // would block

  const Run first = runOnce(args, text, inKind, outKind);
  const Run second = runOnce(args, text, inKind, outKind);
  if (first.status != second.status || first.out != second.out || first.err != second.err ||
      first.files != second.files)
    fail("two runs differ", args, text,
         "status " + std::to_string(first.status) + " / " + std::to_string(second.status) + "\nerr: " + first.err +
             "\nerr: " + second.err);
  const Run& r = first;

  if (r.status < 0 || r.status > 2) fail("status outside 0..2", args, text, std::to_string(r.status));

  layDirectory(text);
  const Snapshot initial = snapshot();
  std::vector<std::string> changed;
  for (const auto& [path, content] : initial)
    if (!r.files.count(path)) fail("a file disappeared", args, text, path);
  for (const auto& [path, content] : r.files) {
    auto it = initial.find(path);
    if (it == initial.end() || it->second != content) changed.push_back(path);
  }

  if (r.status != 0) {
    if (!r.out.empty()) fail("a failed run wrote to standard output", args, text, r.err);
    if (!changed.empty()) fail("a failed run changed a file", args, text, changed.front() + "\n" + r.err);
    if (r.err.empty() || r.err.back() != '\n') fail("a failed run without a message", args, text, r.err);
    if (r.status == 1 && !startsWithAny(r.err, {"Usage: tagsmith [OPTION...]\n", "Error opening ",
                                                "Error reading input: ", "Syntax error: ", "Error writing output: "}))
      fail("unknown message", args, text, r.err);
    return 0;
  }

  if (!r.err.empty()) {  // help
    if (r.err.substr(0, 19) != "Usage of tagsmith:\n" || !r.out.empty() || !changed.empty())
      fail("status 0 with a message that is no help", args, text, r.err);
    return 0;
  }

  // The result is in one place: standard output, or the one file written.
  if (changed.size() > 1) fail("more than one file written", args, text, changed[0] + ", " + changed[1]);
  std::string output;
  if (!changed.empty()) {
    if (!r.out.empty()) fail("a result both in a file and on standard output", args, text);
    output = r.files.at(changed.front());
  } else if (r.out.empty() && (mentions(args, "/dev/null") || mentions(args, "in.txt"))) {
    return 0;  // written where it cannot be seen, or over an identical in.txt
  } else {
    output = r.out;
  }

  // The source was in.txt or standard input, both holding `text`, or
  // /dev/null, which holds nothing.
  const tagsmith::Result<tagsmith::Bytes> compiled = tagsmith::compileText(text);
  const std::string octets = compiled.ok() ? std::string(compiled.value.begin(), compiled.value.end()) : "";
  if (!compiled.ok() && !mentions(args, "/dev/null")) fail("a text with an error gave status 0", args, text);
  auto isResult = [&](const std::string& o) { return o == octets || (o.empty() && mentions(args, "/dev/null")); };
  if (isResult(output)) return 0;
  std::string label;
  const std::optional<std::string> decoded = decodePEM(output, label);
  if (!decoded) fail("the output is neither the octets nor a PEM block", args, text, output.substr(0, 200));
  if (!mentions(args, "pem") || label.empty()) fail("a PEM block nobody asked for", args, text, label);
  if (!isResult(*decoded)) fail("the PEM block does not hold the octets", args, text, output.substr(0, 200));
  return 0;
}
