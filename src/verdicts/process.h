// The parsers' processes: starting them with a memory limit in a process
// group of their own, the adapter protocol over one pipe (a persistent
// adapter answers input after input), single runs of a shell command, and
// what to say when one dies or hangs.
//
// Every descriptor is opened close-on-exec, so a child holds no end of
// another child's pipes. The runner must ignore SIGPIPE: a write to an
// adapter that died is then an error return, seen as its death.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "verdicts/kind.h"
#include "verdicts/verdict.h"

namespace tagsmith {

// The address space a child may make writable by default (RLIMIT_DATA): a
// runaway allocation fails there and ends as a crash or a reject instead of
// taking the machine. RLIMIT_DATA rather than RLIMIT_AS, because Node.js and
// WebAssembly reserve large inaccessible ranges that only RLIMIT_AS counts.
inline constexpr uint64_t kChildMemoryLimit = uint64_t{2} << 30;

// The name of a signal as reports write it: "SIGSEGV", or "signal 40".
std::string signalName(int sig);

// A shell word that stands for `text` exactly: between single quotes, each
// single quote written as '\''. A word that begins with "-" gets "./" in
// front first, so that it is never read as an option (for a path).
std::string shellQuote(std::string_view text);

// `command` with each "{}" replaced by shellQuote(path).
std::string substitutePath(std::string_view command, std::string_view path);

// A started child and the parent's ends of its pipes (-1 where none).
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  int pidfd = -1;  // polls readable when the child ends, where the system has them
};

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the file executed
  int stdinFd = -1;               // this descriptor as its standard input; -1: a pipe
  bool stdoutPipe = true;         // else /dev/null
  uint64_t memoryLimit = kChildMemoryLimit;  // RLIMIT_DATA, octets
};

// Starts a child in a process group of its own, with the memory limit and
// no core files. Fails, with "exec PATH: reason", when the program cannot
// be executed at all.
Result<Child> spawnChild(const SpawnOptions& options);

// Kills the child's process group and reaps it; closes the pipes.
void endChild(Child& child);

// An input to ask about.
struct Request {
  InputKind kind;
  std::span<const uint8_t> octets;
};

// An adapter of the protocol, started on the first input and started again
// after it died, hung or broke the protocol. Owned by one worker.
class PersistentParser {
 public:
  // `options`: the adapter, its arguments and its memory limit (its standard
  // streams are pipes). `graceMs`: added to the limit of the first input after
  // each start, for the adapter's start-up.
  PersistentParser(SpawnOptions options, int graceMs) : options_(std::move(options)), graceMs_(graceMs) {}
  ~PersistentParser() { endChild(child_); }
  PersistentParser(const PersistentParser&) = delete;
  PersistentParser& operator=(const PersistentParser&) = delete;

  // Sends one input and reads the verdict: accept, reject or none (the
  // adapter's "unsupported") as it answered; crash where it died, closed its
  // output or answered out of the protocol; timeout past `timeoutMs`. Fails
  // only when the adapter cannot be executed.
  Result<Verdict> ask(InputKind kind, std::span<const uint8_t> octets, int timeoutMs);

 private:
  friend std::vector<std::vector<Result<Verdict>>> askEach(std::span<PersistentParser* const>,
                                                           std::span<const Request>, int);
  using Clock = std::chrono::steady_clock;

  // One exchange, in steps that never block: begin starts the adapter where
  // it is not running and sends what the pipe takes; watch names the
  // descriptors to wait on; step handles those that are ready; settle gives
  // the verdict once there is one (a reply, the adapter's end, the deadline).
  std::optional<Result<Verdict>> begin(InputKind kind, std::span<const uint8_t> octets, int timeoutMs);
  void watch(std::vector<pollfd>& fds) const;
  std::optional<Verdict> step(std::span<const pollfd> ready);
  std::optional<Verdict> settle();
  void send();
  Verdict crashed(std::string what);

  SpawnOptions options_;
  int graceMs_;
  Child child_;
  // The exchange in progress.
  Clock::time_point deadline_;
  std::string header_, reply_, errHead_;
  std::span<const uint8_t> octets_;
  size_t sent_ = 0;  // of header and octets together
};

// Asks each of `parsers` about each of `inputs`, all parsers at once: each
// is sent its first input before any reply is waited for, then one loop
// collects the replies, and a parser that answered is sent its next input
// at once, so that fast parsers never wait for slow ones and the slowest
// sets the pace. Each exchange has a deadline of its own: a hang costs one
// time-out. verdicts[input][parser] are ask's.
std::vector<std::vector<Result<Verdict>>> askEach(std::span<PersistentParser* const> parsers,
                                                  std::span<const Request> inputs, int timeoutMs);

// What a single run of a program ended with.
struct RunOutcome {
  bool timedOut = false;
  bool signaled = false;
  int code = 0;          // the exit status, or the signal
  std::string out;       // standard output (the first 64 KiB), when piped
  std::string errHead;   // the first 4 KiB of standard error
};

// Runs a program to its end or to `timeoutMs`, when its process group is
// killed. Fails only when it cannot be executed.
Result<RunOutcome> runToEnd(const SpawnOptions& options, int timeoutMs);

// A -parser command on one input: `command` run by /bin/sh -c with each
// "{}" replaced by the quoted path, the input also on its standard input,
// with `memoryLimit`. Exit status 0 is accept; another status reject ("exit
// N: " and the first line of its standard error); a signal a crash
// ("SIGSEGV: " and that line), and so is the status a shell gives for a
// command it ran that a signal ended (128 + the signal), for the signals of
// a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS), of
// the limits (SIGXCPU, SIGXFSZ) and SIGKILL; the time-out a timeout.
Result<Verdict> runCommandParser(std::string_view command, std::string_view path, int timeoutMs,
                                 uint64_t memoryLimit = kChildMemoryLimit);

// The verdict for a run that ended: as runCommandParser says. `viaShell`:
// the run was /bin/sh's, whose status 128 + N stands for signal N.
Verdict commandVerdict(const RunOutcome& outcome, bool viaShell);

// The first line of `text` that holds more than white space, or "".
std::string_view firstLine(std::string_view text);

}  // namespace tagsmith
