#include "verdicts/command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_io.h"
#include "decompile/input_forms.h"
#include "verdicts/kind.h"
#include "verdicts/manifest.h"
#include "decompile/pem.h"
#include "verdicts/process.h"
#include "verdicts/report.h"
#include "base/text.h"
#include "verdicts/verdict.h"

namespace tagsmith {

namespace {

enum OptionIndex : size_t {
  kOptIn, kOptParsers, kOptParser, kOptTrust, kOptKind, kOptFormat, kOptOut, kOptJobs, kOptTimeout, kOptMemory,
  kOptList
};

constexpr OptionDef kOptions[] = {
    {"i", "the inputs: a directory tagsmith-mutate wrote (read by its manifest.jsonl), any directory of files, or one file"},
    {"parsers", "the parsers to run, NAME,NAME,... (defaults to all available ones; none for none; -list names them)"},
    {"parser", "also run NAME=COMMAND, a shell command with {} for the input's path: exit status 0 accepts; may be repeated"},
    {"trust", "a PEM file of CA certificates: the parsers that can validate also check each certificate they accept against them"},
    {"kind", "what the inputs are: cert, crl, csr, key or any (defaults to each input's shape)"},
    {"format", "the report: text (the default), json (one line per input) or html (one page)"},
    {"o", "output file to use (defaults to stdout)"},
    {"j", "workers at most, each with parser processes of its own, started as the inputs left are worth it (defaults to the number of processors)"},
    {"timeout", "milliseconds a parser may take for one input before it is killed (defaults to 5000)"},
    {"memory", "MiB of memory each parser process may allocate; past it an allocation fails (defaults to 2048)"},
    {"list", "print the available parsers, one a line: name, library version, the calls it makes", true},
};

constexpr int kDefaultTimeoutMs = 5000;
// How long an adapter may take to say what it is.
constexpr int kAboutTimeoutMs = 30000;
constexpr std::string_view kAdapterPrefix = "tagsmith-adapter-";
#ifndef TAGSMITH_ADAPTERS_FROM_BIN
#define TAGSMITH_ADAPTERS_FROM_BIN "../libexec/tagsmith"
#endif

bool isParserName(std::string_view name) {
  if (name.empty() || name == "none") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDecimalDigit(c) || c == '-' || c == '_' || c == '.';
  });
}

std::optional<uint32_t> positiveNumber(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), isDecimalDigit)) return std::nullopt;
  Result<uint32_t> v = parseUint32(s);
  if (!v.ok() || v.value == 0) return std::nullopt;
  return v.value;
}

std::optional<std::string> checkOptions(const ParsedArgs& parsed) {
  const auto& v = parsed.values;
  if (!v[kOptKind].empty() && !kindNamed(v[kOptKind])) {
    return "invalid value " + quote(v[kOptKind]) + " for -kind: cert, crl, csr, key or any";
  }
  if (!v[kOptFormat].empty() && v[kOptFormat] != "text" && v[kOptFormat] != "json" && v[kOptFormat] != "html") {
    return "invalid value " + quote(v[kOptFormat]) + " for -format: text, json or html";
  }
  if (!v[kOptJobs].empty() && (!positiveNumber(v[kOptJobs]) || *positiveNumber(v[kOptJobs]) > 4096)) {
    return "invalid value " + quote(v[kOptJobs]) + " for -j: a number of workers from 1 to 4096";
  }
  if (!v[kOptTimeout].empty() && (!positiveNumber(v[kOptTimeout]) || *positiveNumber(v[kOptTimeout]) > 86400000)) {
    return "invalid value " + quote(v[kOptTimeout]) + " for -timeout: milliseconds, from 1 to 86400000";
  }
  if (!v[kOptMemory].empty() && (!positiveNumber(v[kOptMemory]) || *positiveNumber(v[kOptMemory]) > (1u << 30))) {
    return "invalid value " + quote(v[kOptMemory]) + " for -memory: MiB, from 1 to 2^30";
  }
  std::vector<std::string_view> names;
  for (const std::string_view p : parsed.every[kOptParser]) {
    if (p.empty()) continue;
    const size_t eq = p.find('=');
    const std::string_view name = p.substr(0, eq);
    if (eq == std::string_view::npos || !isParserName(name) || eq + 1 == p.size()) {
      return "invalid value " + quote(p) + " for -parser: NAME=COMMAND, NAME of letters, digits, '-', '_' and '.'";
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      return "-parser " + quote(name) + " is given twice";
    }
    names.push_back(name);
  }
  if (v[kOptList].empty() && v[kOptIn].empty()) return std::string("-i PATH is required");
  return std::nullopt;
}

std::string errnoText(std::string_view op, std::string_view path, int err) {
  return std::string(op) + " " + std::string(path) + ": " + std::strerror(err);
}

// The directory of the running executable, where the adapters are looked
// for; "." when it cannot be found.
std::string exeDirectory(std::string_view argv0) {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n > 0 && static_cast<size_t>(n) < path.size()) {
    path.resize(static_cast<size_t>(n));
  } else {
    path = std::string(argv0);
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct Adapter {
  std::string name, path;
  // From --about:
  bool available = false;
  std::string version, call, reason;
  int aboutMs = 0;
};

// The adapters beside the executable (adapters/) and where they are
// installed (../libexec/tagsmith/ with the usual folders), the first of a
// name found counting; in the order of their names.
std::vector<Adapter> findAdapters(const std::string& exeDir) {
  std::vector<Adapter> found;
  for (const std::string& dir : {exeDir + "/adapters", exeDir + "/" TAGSMITH_ADAPTERS_FROM_BIN}) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view file = e->d_name;
      if (file.substr(0, kAdapterPrefix.size()) != kAdapterPrefix) continue;
      const std::string name(file.substr(kAdapterPrefix.size()));
      const std::string path = dir + "/" + std::string(file);
      struct stat st;
      if (!isParserName(name) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          ::access(path.c_str(), X_OK) != 0) {
        continue;
      }
      if (std::none_of(found.begin(), found.end(), [&](const Adapter& a) { return a.name == name; })) {
        Adapter a;
        a.name = name;
        a.path = path;
        found.push_back(std::move(a));
      }
    }
    ::closedir(d);
  }
  std::sort(found.begin(), found.end(), [](const Adapter& a, const Adapter& b) { return a.name < b.name; });
  return found;
}

// Asks the adapter what it is: NAME<TAB>VERSION<TAB>CALL, status 0.
void probe(Adapter& a) {
  const auto start = std::chrono::steady_clock::now();
  SpawnOptions options;
  options.argv = {a.path, "--about"};
  Result<RunOutcome> r = runToEnd(options, kAboutTimeoutMs);
  a.aboutMs = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  if (!r.ok()) {
    a.reason = r.err->message();
    return;
  }
  const RunOutcome& end = r.value;
  const std::string_view line = firstLine(end.out);
  if (end.timedOut) {
    a.reason = "--about took more than " + std::to_string(kAboutTimeoutMs / 1000) + " s";
    return;
  }
  if (end.signaled || end.code != 0) {
    a.reason = "--about: " + (end.signaled ? signalName(end.code) : "exit " + std::to_string(end.code));
    if (const std::string_view err = firstLine(end.errHead); !err.empty()) a.reason += ": " + cleanDetail(err);
    return;
  }
  if (line.empty()) {
    a.reason = "--about printed nothing";
    return;
  }
  a.available = true;
  const size_t tab1 = line.find('\t');
  const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
  if (tab1 != std::string_view::npos) a.version = cleanDetail(line.substr(tab1 + 1, tab2 == std::string_view::npos ? tab2 : tab2 - tab1 - 1));
  if (tab2 != std::string_view::npos) a.call = cleanDetail(line.substr(tab2 + 1), 2000);
}

void probeAll(std::vector<Adapter*>& adapters) {
  std::vector<std::thread> threads;
  for (Adapter* a : adapters) threads.emplace_back([a] { probe(*a); });
  for (std::thread& t : threads) t.join();
}

// The whole content of the file at `path`.
Result<std::string> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bareError(errnoText("open", path, errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      out.append(buf, static_cast<size_t>(r));
    } else if (r == 0) {
      break;
    } else if (errno != EINTR) {
      const int e = errno;
      ::close(fd);
      return bareError(errnoText("read", path, e));
    }
  }
  ::close(fd);
  return out;
}

// One input, read: its DER (the first block, for PEM text), whether it was
// PEM, and its kind.
struct LoadedInput {
  Bytes octets;
  bool pem = false;
  InputKind kind = InputKind::any;
};

Result<LoadedInput> loadInput(const std::string& path) {
  Result<std::string> text = readFile(path);
  if (!text.ok()) return *text.err;
  LoadedInput in;
  if (opensWithArmour(text.value)) {
    Result<std::vector<PemBlock>> blocks = decodePEMText(text.value);
    if (!blocks.ok()) return bareError("decoding " + path + ": " + blocks.err->message());
    if (blocks.value.empty()) return bareError("decoding " + path + ": no PEM block");
    in.octets = std::move(blocks.value[0].octets);
    in.pem = true;
  } else {
    in.octets.assign(text.value.begin(), text.value.end());
  }
  in.kind = detectKind(in.octets);
  return in;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + std::string(name);
}

// The inputs of -i: the rows of a manifest, every file of a directory (but
// those whose names begin with "."), in the order of their names, or the one
// file. `seed`: the input the manifest names as the variants' origin.
Result<std::vector<InputEntry>> listInputs(std::string_view path, std::optional<std::string>& seed) {
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return bareError(errnoText("stat", p, errno));
  std::vector<InputEntry> inputs;
  if (!S_ISDIR(st.st_mode)) {
    inputs.push_back({p, p, std::nullopt});
    return inputs;
  }
  const std::string manifestPath = joinPath(p, "manifest.jsonl");
  if (::access(manifestPath.c_str(), F_OK) == 0) {
    Result<std::string> text = readFile(manifestPath);
    if (!text.ok()) return *text.err;
    Result<std::vector<ManifestRow>> rows = readManifest(text.value);
    if (!rows.ok()) return bareError("reading manifest " + manifestPath + ": " + rows.err->message());
    for (ManifestRow& row : rows.value) {
      if (!seed && row.seed) seed = joinPath(p, *row.seed);
      std::string file = row.file;
      inputs.push_back({file, joinPath(p, file), std::move(row)});
    }
    return inputs;
  }
  DIR* d = ::opendir(p.c_str());
  if (!d) return bareError(errnoText("opendir", p, errno));
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat fs;
    if (::stat(joinPath(p, name).c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) inputs.push_back({name, joinPath(p, name), std::nullopt});
  return inputs;
}

// The kind for inputs whose own shape says nothing: the seed's, else the
// kind most inputs have (the first in table order on a tie), else any.
InputKind fallbackKind(const std::optional<std::string>& seed, const std::vector<LoadedInput>& loaded) {
  if (seed) {
    Result<LoadedInput> s = loadInput(*seed);
    if (s.ok() && s.value.kind != InputKind::any) return s.value.kind;
  }
  size_t counts[4] = {};
  for (const LoadedInput& in : loaded) {
    if (in.kind != InputKind::any) ++counts[static_cast<size_t>(in.kind)];
  }
  const size_t* best = std::max_element(std::begin(counts), std::end(counts));
  return *best == 0 ? InputKind::any : static_cast<InputKind>(best - std::begin(counts));
}

// A parser of the run.
struct ParserSpec {
  ParserInfo info;
  std::vector<std::string> argv;  // an adapter's; empty for a command
  int graceMs = 0;
  uint64_t memoryLimit = kChildMemoryLimit;
};

using Clock = std::chrono::steady_clock;

// What the workers share.
struct Work {
  const std::vector<ParserSpec>& parsers;
  const std::vector<InputEntry>& inputs;
  const std::vector<LoadedInput>& loaded;
  std::vector<InputResult>& results;
  int timeoutMs;
  std::string tempDir;  // for the DER of PEM inputs that commands read
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::string error;
  // The workers beyond the first, started as the run goes (under mutex; room
  // for all is reserved, so that none moves while it is joined).
  size_t jobs = 1;   // at most
  size_t batch = 1;  // inputs a worker takes at a time
  std::vector<std::thread> threads;
  size_t workers = 1, warm = 0;   // started; those that have answered their first input
  Clock::time_point since;        // when the last of them was warm
  size_t doneSince = 0;           // inputs finished since then
  Clock::duration startUp{};      // the longest first input of a worker

  void fail(std::string message) {
    std::lock_guard lock(mutex);
    if (error.empty()) error = std::move(message);
    stop = true;
  }
};

// Writes `octets` to the file at `path`, replacing it.
std::optional<std::string> writeFile(const std::string& path, const Bytes& octets) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errnoText("open", path, errno);
  size_t done = 0;
  while (done < octets.size()) {
    const ssize_t w = ::write(fd, octets.data() + done, octets.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int e = w < 0 ? errno : EIO;
      ::close(fd);
      return errnoText("write", path, e);
    }
    done += static_cast<size_t>(w);
  }
  ::close(fd);
  return std::nullopt;
}

void work(Work& w, size_t worker);

// Called by a worker that finished `done` inputs (its first when `first`,
// which took `took`): starts one more worker where the inputs left are worth its
// start-up. Each worker starts a copy of every adapter, and those of a script
// language take a good part of a second of a processor to start and more to
// warm up, so that a worker too many makes the run slower. With n workers
// warm, taking T more at the rate they have shown, one more worker that takes
// S to start (the longest first input so far) ends the run at about
// S + (T - S) n / (n + 1): sooner where T > (n + 2) S.
void grow(Work& w, bool first, size_t done, Clock::duration took) {
  std::lock_guard lock(w.mutex);
  const Clock::time_point now = Clock::now();
  if (first) {
    w.startUp = std::max(w.startUp, took);
    if (++w.warm == w.workers) {
      w.since = now;
      w.doneSince = 0;
    }
    return;
  }
  if (w.warm != w.workers || w.workers >= w.jobs || w.stop) return;
  w.doneSince += done;
  const Clock::duration measured = now - w.since;
  // A rate to go by: a few inputs, over half a start-up at least (script
  // adapters are slower on their first inputs, warming up).
  if (w.doneSince < 4 || measured < std::max<Clock::duration>(std::chrono::milliseconds(20), w.startUp / 2)) return;
  const size_t next = w.next, total = w.inputs.size();
  if (next >= total) return;
  const double left = std::chrono::duration<double>(measured).count() * static_cast<double>(total - next) /
                      static_cast<double>(w.doneSince);
  const double startUp = std::chrono::duration<double>(w.startUp).count();
  if (left <= static_cast<double>(w.workers + 2) * startUp) return;
  try {
    const size_t k = w.workers;
    w.threads.emplace_back([&w, k] { work(w, k); });
    ++w.workers;
  } catch (const std::system_error&) {
    w.jobs = w.workers;  // no more threads: the ones there are
  }
}

// One worker: takes the next input until none is left, and asks its parsers,
// through processes of its own: the adapters all at once, then each command.
void work(Work& w, size_t worker) {
  std::vector<std::unique_ptr<PersistentParser>> adapters;
  std::vector<PersistentParser*> running;  // the adapters, as askEach takes them
  std::vector<size_t> adapterAt;           // the parser each of them is
  for (size_t p = 0; p < w.parsers.size(); ++p) {
    if (w.parsers[p].argv.empty()) continue;
    SpawnOptions options;
    options.argv = w.parsers[p].argv;
    options.memoryLimit = w.parsers[p].memoryLimit;
    adapters.push_back(std::make_unique<PersistentParser>(options, w.parsers[p].graceMs));
    running.push_back(adapters.back().get());
    adapterAt.push_back(p);
  }
  const std::string derPath = w.tempDir.empty() ? "" : w.tempDir + "/input-" + std::to_string(worker) + ".der";
  try {
    std::vector<Request> requests;
    for (bool first = true; !w.stop; first = false) {
      const Clock::time_point start = Clock::now();
      const size_t from = w.next.fetch_add(w.batch);
      if (from >= w.inputs.size()) break;
      const size_t to = std::min(from + w.batch, w.inputs.size());
      requests.clear();
      for (size_t i = from; i < to; ++i) requests.push_back({w.loaded[i].kind, w.loaded[i].octets});
      // The adapters all at once, each through the batch at its own pace,
      // then the commands one after another.
      std::vector<std::vector<Result<Verdict>>> answers = askEach(running, requests, w.timeoutMs);
      for (size_t i = from; i < to && !w.stop; ++i) {
        const LoadedInput& in = w.loaded[i];
        InputResult& result = w.results[i];
        result.kind = in.kind;
        result.octets = in.octets.size();
        result.verdicts.resize(w.parsers.size());
        for (size_t a = 0; a < running.size(); ++a) {
          const size_t p = adapterAt[a];
          Result<Verdict>& v = answers[i - from][a];
          if (!v.ok()) return w.fail("Error running parser " + w.parsers[p].info.name + ": " + v.err->message());
          result.verdicts[p] = std::move(v.value);
        }
        std::string path = w.inputs[i].path;
        for (size_t p = 0; p < w.parsers.size() && !w.stop; ++p) {
          if (!w.parsers[p].argv.empty()) continue;
          if (in.pem && path != derPath) {
            if (std::optional<std::string> err = writeFile(derPath, in.octets)) return w.fail("Error writing " + *err);
            path = derPath;
          }
          Result<Verdict> v = runCommandParser(w.parsers[p].info.path, path, w.timeoutMs, w.parsers[p].memoryLimit);
          if (!v.ok()) return w.fail("Error running parser " + w.parsers[p].info.name + ": " + v.err->message());
          result.verdicts[p] = std::move(v.value);
        }
      }
      grow(w, first, to - from, Clock::now() - start);
    }
  } catch (const std::bad_alloc&) {
    w.fail("Error: out of memory");
  }
}

// Runs the parsers over the inputs with `jobs` workers.
std::optional<std::string> runAll(const std::vector<ParserSpec>& parsers, const std::vector<InputEntry>& inputs,
                                  const std::vector<LoadedInput>& loaded, std::vector<InputResult>& results,
                                  size_t jobs, int timeoutMs) {
  results.assign(inputs.size(), {});
  Work w{parsers, inputs, loaded, results, timeoutMs, {}, {}, {}, {}, {}, jobs, 1, {}, 1, 0, {}, 0, {}};
  const bool commands = std::any_of(parsers.begin(), parsers.end(), [](const ParserSpec& p) { return p.argv.empty(); });
  const bool pem = std::any_of(loaded.begin(), loaded.end(), [](const LoadedInput& in) { return in.pem; });
  if (commands && pem) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tagsmith-verdicts-XXXXXX";
    if (!::mkdtemp(templ.data())) return "Error creating directory " + templ + ": " + errnoText("mkdtemp", templ, errno);
    w.tempDir = templ;
  }
  w.jobs = std::max<size_t>(1, std::min(jobs, inputs.size()));
  w.threads.reserve(w.jobs - 1);
  // Batches let the fast adapters run ahead of the slow ones; small enough
  // that the workers share the last of the inputs evenly.
  w.batch = std::clamp<size_t>(inputs.size() / (w.jobs * 8), 1, 16);
  work(w, 0);
  for (size_t k = 0;; ++k) {
    std::thread* t;
    {
      std::lock_guard lock(w.mutex);
      if (k == w.threads.size()) break;
      t = &w.threads[k];
    }
    t->join();
  }
  if (!w.tempDir.empty()) {
    for (size_t k = 0; k < w.workers; ++k) ::unlink((w.tempDir + "/input-" + std::to_string(k) + ".der").c_str());
    ::rmdir(w.tempDir.c_str());
  }
  if (!w.error.empty()) return w.error;
  return std::nullopt;
}

// The listing of -list: the available adapters and the commands of -parser,
// in columns.
std::string parserListing(const std::vector<ParserInfo>& parsers) {
  size_t nameWidth = 0, versionWidth = 0;
  for (const ParserInfo& p : parsers) {
    nameWidth = std::max(nameWidth, p.name.size());
    versionWidth = std::max(versionWidth, p.version.size());
  }
  std::string out;
  for (const ParserInfo& p : parsers) {
    out.append(p.name).append(nameWidth + 2 - p.name.size(), ' ');
    out.append(p.version).append(versionWidth + 2 - p.version.size(), ' ');
    out.append(p.call);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += '\n';
  }
  return out;
}

}  // namespace

int runVerdictsCommand(std::span<const std::string_view> args, int inFd, int outFd, int errFd) {
  (void)inFd;
  int status = 0;
  const std::optional<ParsedArgs> parsed = parseCommandLine(args, kOptions, errFd, status, checkOptions);
  if (!parsed) return status;
  const std::vector<std::string_view>& v = parsed->values;
  const bool list = !v[kOptList].empty();

  try {
    // The commands of -parser.
    std::vector<ParserSpec> commands;
    for (const std::string_view p : parsed->every[kOptParser]) {
      if (p.empty()) continue;
      const size_t eq = p.find('=');
      ParserSpec spec;
      spec.info.name = std::string(p.substr(0, eq));
      spec.info.path = std::string(p.substr(eq + 1));
      spec.info.call = spec.info.path;
      spec.info.command = true;
      commands.push_back(std::move(spec));
    }
    auto isCommand = [&](std::string_view name) {
      return std::any_of(commands.begin(), commands.end(), [&](const ParserSpec& c) { return c.info.name == name; });
    };

    // The adapters: those -parsers names (all by default), asked what they are.
    std::vector<Adapter> adapters = findAdapters(exeDirectory(args.empty() ? "" : args[0]));
    std::vector<Adapter*> chosen;
    const std::string_view names = v[kOptParsers];
    const bool all = list || names.empty();
    if (all) {
      for (Adapter& a : adapters) {
        if (!isCommand(a.name)) chosen.push_back(&a);
      }
    } else if (names != "none") {
      for (size_t at = 0; at <= names.size();) {
        const size_t comma = std::min(names.find(',', at), names.size());
        const std::string_view name = names.substr(at, comma - at);
        at = comma + 1;
        if (name.empty() || isCommand(name)) continue;
        auto a = std::find_if(adapters.begin(), adapters.end(), [&](const Adapter& x) { return x.name == name; });
        if (a == adapters.end()) {
          say(errFd, "Error: no such parser " + quote(name) + " (-list names the available ones)\n");
          return 1;
        }
        if (std::find(chosen.begin(), chosen.end(), &*a) == chosen.end()) chosen.push_back(&*a);
      }
    }
    probeAll(chosen);

    std::vector<ParserSpec> parsers;
    for (Adapter* a : chosen) {
      if (!a->available) {
        if (list) say(errFd, "Warning: parser " + a->name + " is not available: " + a->reason + "\n");
        if (!all) {
          say(errFd, "Error: parser " + quote(a->name) + " is not available: " + a->reason + "\n");
          return 1;
        }
        continue;
      }
      ParserSpec spec;
      spec.info = {a->name, a->version, a->call, false, a->path};
      spec.argv = {a->path};
      if (!v[kOptTrust].empty()) {
        spec.argv.push_back("--trust");
        spec.argv.push_back(std::string(v[kOptTrust]));
      }
      spec.graceMs = 1000 + 2 * a->aboutMs;
      parsers.push_back(std::move(spec));
    }
    for (ParserSpec& c : commands) parsers.push_back(std::move(c));
    if (!v[kOptMemory].empty()) {
      for (ParserSpec& p : parsers) p.memoryLimit = uint64_t{*positiveNumber(v[kOptMemory])} << 20;
    }

    if (list) {
      std::vector<ParserInfo> infos;
      for (const ParserSpec& p : parsers) infos.push_back(p.info);
      for (ParserInfo& info : infos) {
        if (info.command) info.version = "(command)";
      }
      const std::string listing = parserListing(infos);
      const std::string_view whole = listing;
      return writeOutput("", outFd, {&whole, 1}, errFd);
    }

    if (!v[kOptTrust].empty()) {
      const std::string trust(v[kOptTrust]);
      const int fd = ::open(trust.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        say(errFd, "Error opening " + trust + ": " + errnoText("open", trust, errno) + "\n");
        return 1;
      }
      ::close(fd);
    }

    // The inputs, read and decoded, each with its kind.
    std::optional<std::string> seed;
    Result<std::vector<InputEntry>> inputs = listInputs(v[kOptIn], seed);
    if (!inputs.ok()) {
      say(errFd, "Error opening " + std::string(v[kOptIn]) + ": " + inputs.err->message() + "\n");
      return 1;
    }
    std::vector<LoadedInput> loaded;
    loaded.reserve(inputs.value.size());
    for (const InputEntry& in : inputs.value) {
      Result<LoadedInput> l = loadInput(in.path);
      if (!l.ok()) {
        say(errFd, "Error reading input: " + l.err->message() + "\n");
        return 1;
      }
      loaded.push_back(std::move(l.value));
    }
    if (!v[kOptKind].empty()) {
      const InputKind kind = *kindNamed(v[kOptKind]);
      for (LoadedInput& in : loaded) in.kind = kind;
    } else {
      const InputKind fallback = fallbackKind(seed, loaded);
      for (LoadedInput& in : loaded) {
        if (in.kind == InputKind::any) in.kind = fallback;
      }
    }

    RunReport run;
    run.source = std::string(v[kOptIn]);
    for (const ParserSpec& p : parsers) run.parsers.push_back(p.info);
    const size_t jobs = v[kOptJobs].empty() ? std::max(1u, std::thread::hardware_concurrency()) : *positiveNumber(v[kOptJobs]);
    const int timeoutMs = v[kOptTimeout].empty() ? kDefaultTimeoutMs : static_cast<int>(*positiveNumber(v[kOptTimeout]));
    if (std::optional<std::string> error = runAll(parsers, inputs.value, loaded, run.results, jobs, timeoutMs)) {
      say(errFd, *error + "\n");
      return 1;
    }
    run.inputs = std::move(inputs.value);

    const std::string_view format = v[kOptFormat];
    const std::string report = format == "json" ? jsonReport(run) : format == "html" ? htmlReport(run) : textReport(run);
    const std::string_view whole = report;
    return writeOutput(v[kOptOut], outFd, {&whole, 1}, errFd);
  } catch (const std::bad_alloc&) {
    say(errFd, "Error: out of memory\n");
    return 1;
  }
}

}  // namespace tagsmith
