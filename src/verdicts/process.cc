#include "verdicts/process.h"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace tagsmith {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is there now from the non-blocking `fd`, keeping the first
// `limit` octets in `kept`. Gives false at the end of the file (or an error):
// the descriptor is then closed.
bool drain(int& fd, std::string& kept, size_t limit) {
  char buf[4096];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r > 0) {
      if (kept.size() < limit) kept.append(buf, std::min(static_cast<size_t>(r), limit - kept.size()));
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return true;
    closeFd(fd);
    return false;
  }
}

// Waits until the child has ended, at most until `deadline`, and gives its
// status without reaping it (the group can still be killed by its number).
bool waitEnded(const Child& child, Clock::time_point deadline, siginfo_t& info) {
  for (;;) {
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      return true;
    const int left = msLeft(deadline);
    if (left == 0) return false;
    if (child.pidfd >= 0) {
      pollfd p{child.pidfd, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      ::usleep(1000);
    }
  }
}

std::string describeEnd(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exit " + std::to_string(info.si_status);
  return signalName(info.si_status);
}

constexpr size_t kErrHead = 4096;

}  // namespace

std::string signalName(int sig) {
  static constexpr struct {
    int sig;
    const char* name;
  } kNames[] = {
      {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"},
      {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},
      {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
      {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"},
  };
  for (const auto& n : kNames) {
    if (n.sig == sig) return n.name;
  }
  return "signal " + std::to_string(sig);
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  if (!text.empty() && text[0] == '-') out += "./";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string substitutePath(std::string_view command, std::string_view path) {
  std::string out;
  const std::string quoted = shellQuote(path);
  for (size_t at = 0;;) {
    const size_t brace = command.find("{}", at);
    out.append(command.substr(at, brace == std::string_view::npos ? std::string_view::npos : brace - at));
    if (brace == std::string_view::npos) return out;
    out += quoted;
    at = brace + 2;
  }
}

std::string_view firstLine(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (line.find_first_not_of(" \t\v\f") != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

Result<Child> spawnChild(const SpawnOptions& options) {
  std::vector<char*> argv;
  for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The child's and the parent's end of each of its standard streams, and
  // a pipe that carries the errno of a failed exec (closed by a good one).
  int childIn = options.stdinFd, parentIn = -1, childOut = -1, parentOut = -1, childErr = -1, parentErr = -1;
  int report[2] = {-1, -1};
  auto closeAll = [&] {
    if (childIn != options.stdinFd) closeFd(childIn);
    for (int* fd : {&parentIn, &childOut, &parentOut, &childErr, &parentErr, &report[0], &report[1]}) closeFd(*fd);
  };
  auto failed = [&](const char* what) {
    const int e = errno;
    closeAll();
    return bareError(std::string(what) + ": " + std::strerror(e));
  };
  int p[2];
  if (options.stdinFd < 0) {
    if (::pipe2(p, O_CLOEXEC) < 0) return failed("pipe");
    childIn = p[0];
    parentIn = p[1];
  }
  if (options.stdoutPipe) {
    if (::pipe2(p, O_CLOEXEC) < 0) return failed("pipe");
    parentOut = p[0];
    childOut = p[1];
  } else if ((childOut = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0) {
    return failed("open /dev/null");
  }
  if (::pipe2(p, O_CLOEXEC) < 0) return failed("pipe");
  parentErr = p[0];
  childErr = p[1];
  if (::pipe2(report, O_CLOEXEC) < 0) return failed("pipe");

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return failed("fork");
  if (pid == 0) {  // only async-signal-safe calls from here on
    ::setpgid(0, 0);
#ifdef __linux__
    // Out of the terminal's process group, the child would not get the
    // signal that ends the runner: it is killed when the thread that
    // started it ends (each child is ended before that in any case).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
#endif
    const int fds[3] = {childIn, childOut, childErr};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] == target) {
        ::fcntl(target, F_SETFD, 0);
      } else if (::dup2(fds[target], target) < 0) {
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
      }
    }
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit data{options.memoryLimit, options.memoryLimit}, core{0, 0};
    if (options.memoryLimit > 0) ::setrlimit(RLIMIT_DATA, &data);
    ::setrlimit(RLIMIT_CORE, &core);
    ::execve(argv[0], argv.data(), environ);
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill
  if (childIn != options.stdinFd) closeFd(childIn);
  closeFd(childOut);
  closeFd(childErr);
  closeFd(report[1]);
  int execErrno = 0;
  ssize_t r;
  while ((r = ::read(report[0], &execErrno, sizeof execErrno)) < 0 && errno == EINTR) {
  }
  closeFd(report[0]);
  Child child;
  child.pid = pid;
  child.in = parentIn;
  child.out = parentOut;
  child.err = parentErr;
  if (r == static_cast<ssize_t>(sizeof execErrno)) {
    endChild(child);
    return bareError("exec " + options.argv[0] + ": " + std::strerror(execErrno));
  }
  for (int fd : {child.in, child.out, child.err}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#ifdef SYS_pidfd_open
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd >= 0) {
    child.pidfd = static_cast<int>(pidfd);
    ::fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
  }
#endif
  return child;
}

void endChild(Child& child) {
  if (child.pid > 0) {
    // Still unreaped, the child keeps its number, so the group is its own.
    ::kill(-child.pid, SIGKILL);
    ::kill(child.pid, SIGKILL);
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  child.pid = -1;
  closeFd(child.in);
  closeFd(child.out);
  closeFd(child.err);
  closeFd(child.pidfd);
}

std::optional<Result<Verdict>> PersistentParser::begin(InputKind kind, std::span<const uint8_t> octets,
                                                       int timeoutMs) {
  int limit = timeoutMs;
  if (child_.pid < 0) {
    Result<Child> started = spawnChild(options_);
    if (!started.ok()) return Result<Verdict>(*started.err);
    child_ = started.value;
    limit += graceMs_;
  }
  deadline_ = Clock::now() + std::chrono::milliseconds(limit);
  header_ = std::string(kindName(kind)) + " " + std::to_string(octets.size()) + "\n";
  octets_ = octets;
  sent_ = 0;
  reply_.clear();
  errHead_.clear();
  send();
  return std::nullopt;
}

// Ends the adapter with a crash verdict: `what`, and the first line it wrote
// on standard error for this input.
Verdict PersistentParser::crashed(std::string what) {
  endChild(child_);
  const std::string_view line = firstLine(errHead_);
  if (!line.empty()) what.append(": ").append(line);
  Verdict v;
  v.kind = VerdictKind::crash;
  v.detail = cleanDetail(what);
  return v;
}

// Writes what the pipe takes of the request, at once where it fits.
void PersistentParser::send() {
  const size_t total = header_.size() + octets_.size();
  while (sent_ < total && child_.in >= 0) {
    iovec parts[2];
    int n = 0;
    if (sent_ < header_.size()) parts[n++] = {header_.data() + sent_, header_.size() - sent_};
    const size_t body = sent_ < header_.size() ? 0 : sent_ - header_.size();
    parts[n++] = {const_cast<uint8_t*>(octets_.data()) + body, octets_.size() - body};
    const ssize_t w = ::writev(child_.in, parts, n);
    if (w > 0) {
      sent_ += static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN: the pipe is full. Anything else (EPIPE): the adapter no
      // longer reads; its end shows on its output.
      if (w == 0 || errno != EAGAIN) closeFd(child_.in);
      return;
    }
  }
}

void PersistentParser::watch(std::vector<pollfd>& fds) const {
  fds.push_back({child_.out, POLLIN, 0});
  if (child_.err >= 0) fds.push_back({child_.err, POLLIN, 0});
  if (sent_ < header_.size() + octets_.size() && child_.in >= 0) fds.push_back({child_.in, POLLOUT, 0});
}

std::optional<Verdict> PersistentParser::step(std::span<const pollfd> ready) {
  for (const pollfd& p : ready) {
    if (p.revents == 0) continue;
    if (p.fd == child_.err) {
      drain(child_.err, errHead_, kErrHead);
    } else if (p.fd == child_.in) {
      send();
    } else if (p.fd == child_.out) {
      char buf[4096];
      const ssize_t r = ::read(child_.out, buf, sizeof buf);
      if (r > 0) {
        reply_.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end of its output: it died, or closed it.
        if (child_.err >= 0) {
          // What it wrote before dying.
          pollfd e{child_.err, POLLIN, 0};
          if (::poll(&e, 1, 0) > 0) drain(child_.err, errHead_, kErrHead);
        }
        siginfo_t info;
        if (waitEnded(child_, std::min(deadline_, Clock::now() + std::chrono::seconds(1)), info)) {
          return crashed(describeEnd(info));
        }
        return crashed("closed its output");
      }
    }
  }
  return std::nullopt;
}

std::optional<Verdict> PersistentParser::settle() {
  // The reply: one line.
  if (const size_t nl = reply_.find('\n'); nl != std::string::npos) {
    const bool extra = nl + 1 != reply_.size() || sent_ != header_.size() + octets_.size();
    std::string_view line(reply_.data(), nl);
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    Verdict v;
    if (fields[0] == "accept") {
      v.kind = VerdictKind::accept;
    } else if (fields[0] == "reject") {
      v.kind = VerdictKind::reject;
    } else if (fields[0] == "unsupported") {
      v.kind = VerdictKind::none;
    } else {
      return crashed("bad reply " + cleanDetail(line, 100));
    }
    if (fields.size() > 1) v.detail = cleanDetail(fields[1]);
    if (fields.size() > 3 && (fields[2] == "valid" || fields[2] == "invalid")) {
      v.valid = fields[2] == "valid";
      v.validationDetail = cleanDetail(fields[3]);
    }
    // A reply before the whole input was read, or more than one line:
    // the adapter is out of step, and starts again for the next input.
    if (extra) endChild(child_);
    return v;
  }
  if (reply_.size() > 65536) return crashed("bad reply: no line end");
  if (msLeft(deadline_) == 0) {
    endChild(child_);
    Verdict v;
    v.kind = VerdictKind::timeout;
    return v;
  }
  return std::nullopt;
}

Result<Verdict> PersistentParser::ask(InputKind kind, std::span<const uint8_t> octets, int timeoutMs) {
  PersistentParser* const self[] = {this};
  const Request request[] = {{kind, octets}};
  return std::move(askEach(self, request, timeoutMs)[0][0]);
}

std::vector<std::vector<Result<Verdict>>> askEach(std::span<PersistentParser* const> parsers,
                                                  std::span<const Request> inputs, int timeoutMs) {
  std::vector<std::vector<Result<Verdict>>> verdicts(inputs.size(), std::vector<Result<Verdict>>(parsers.size()));
  std::vector<size_t> at(parsers.size(), 0);  // the input each parser is on
  // Sends each parser its next input, past those it could not be asked.
  auto advance = [&](size_t k) {
    for (; at[k] < inputs.size(); ++at[k]) {
      std::optional<Result<Verdict>> v = parsers[k]->begin(inputs[at[k]].kind, inputs[at[k]].octets, timeoutMs);
      if (!v) return;
      verdicts[at[k]][k] = std::move(*v);
    }
  };
  auto answered = [&](size_t k, Verdict v) {
    verdicts[at[k]++][k] = std::move(v);
    advance(k);
  };
  // All are started (where they are not running) and sent their input before
  // any reply is waited for, so their start-ups overlap too.
  std::vector<size_t> waiting;  // the parsers with inputs left
  for (size_t k = 0; k < parsers.size(); ++k) {
    advance(k);
    if (at[k] < inputs.size()) waiting.push_back(k);
  }
  std::vector<pollfd> fds;
  std::vector<size_t> first;  // where each waiting parser's descriptors begin in fds
  while (!waiting.empty()) {
    // Those that have a verdict take their next input; the deadline of the
    // inputs out bounds the wait.
    Clock::time_point soonest = Clock::time_point::max();
    size_t kept = 0;
    for (const size_t k : waiting) {
      while (at[k] < inputs.size()) {
        std::optional<Verdict> v = parsers[k]->settle();
        if (!v) break;
        answered(k, std::move(*v));
      }
      if (at[k] < inputs.size()) {
        waiting[kept++] = k;
        soonest = std::min(soonest, parsers[k]->deadline_);
      }
    }
    waiting.resize(kept);
    if (waiting.empty()) break;
    fds.clear();
    first.clear();
    for (const size_t k : waiting) {
      first.push_back(fds.size());
      parsers[k]->watch(fds);
    }
    first.push_back(fds.size());
    const int ready = ::poll(fds.data(), fds.size(), msLeft(soonest));
    if (ready < 0 && errno != EINTR) {
      const std::string what = std::string("poll: ") + std::strerror(errno);
      for (const size_t k : waiting) {
        for (; at[k] < inputs.size(); ++at[k]) verdicts[at[k]][k] = parsers[k]->crashed(what);
      }
      break;
    }
    // What is ready is read before any deadline is looked at again, so a
    // reply that came in time counts even when the wait ran late.
    for (size_t w = 0; ready > 0 && w < waiting.size(); ++w) {
      const std::span<const pollfd> mine(fds.data() + first[w], first[w + 1] - first[w]);
      if (std::optional<Verdict> v = parsers[waiting[w]]->step(mine)) answered(waiting[w], std::move(*v));
    }
  }
  return verdicts;
}

Result<RunOutcome> runToEnd(const SpawnOptions& options, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  Result<Child> started = spawnChild(options);
  if (!started.ok()) return *started.err;
  Child child = started.value;
  closeFd(child.in);  // nothing to say: its end of file
  RunOutcome outcome;
  siginfo_t info;
  for (;;) {
    // Reads what is there, then waits for more, for the end, or a tick
    // where the system gives no descriptor for the end.
    pollfd fds[3];
    nfds_t n = 0;
    if (child.out >= 0) fds[n++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[n++] = {child.err, POLLIN, 0};
    if (child.pidfd >= 0) fds[n++] = {child.pidfd, POLLIN, 0};
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      break;
    const int left = msLeft(deadline);
    if (left == 0) {
      outcome.timedOut = true;
      break;
    }
    const int ready = ::poll(fds, n, child.pidfd >= 0 ? left : std::min(left, 1));
    for (nfds_t k = 0; ready > 0 && k < n; ++k) {
      if (fds[k].revents == 0 || fds[k].fd == child.pidfd) continue;
      if (fds[k].fd == child.out) {
        drain(child.out, outcome.out, 65536);
      } else {
        drain(child.err, outcome.errHead, kErrHead);
      }
    }
  }
  if (!outcome.timedOut) {
    // What it wrote before it ended.
    if (child.out >= 0) drain(child.out, outcome.out, 65536);
    if (child.err >= 0) drain(child.err, outcome.errHead, kErrHead);
    outcome.signaled = info.si_code != CLD_EXITED;
    outcome.code = info.si_status;
  }
  endChild(child);
  return outcome;
}

namespace {

// Whether a shell's status stands for a command that signal `sig` ended as
// a crash would.
bool isCrashSignal(int sig) {
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ, SIGKILL}) {
    if (s == sig) return true;
  }
  return false;
}

}  // namespace

Verdict commandVerdict(const RunOutcome& outcome, bool viaShell) {
  Verdict v;
  std::string detail;
  if (outcome.timedOut) {
    v.kind = VerdictKind::timeout;
    return v;
  }
  if (outcome.signaled || (viaShell && outcome.code > 128 && isCrashSignal(outcome.code - 128))) {
    v.kind = VerdictKind::crash;
    detail = signalName(outcome.signaled ? outcome.code : outcome.code - 128);
  } else if (outcome.code == 0) {
    v.kind = VerdictKind::accept;
  } else {
    v.kind = VerdictKind::reject;
    detail = "exit " + std::to_string(outcome.code);
  }
  const std::string_view line = firstLine(outcome.errHead);
  if (!line.empty()) detail.append(detail.empty() ? "" : ": ").append(line);
  v.detail = cleanDetail(detail);
  return v;
}

Result<Verdict> runCommandParser(std::string_view command, std::string_view path, int timeoutMs,
                                 uint64_t memoryLimit) {
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bareError("open " + p + ": " + std::strerror(errno));
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", substitutePath(command, path)};
  options.stdinFd = fd;
  options.stdoutPipe = false;
  options.memoryLimit = memoryLimit;
  Result<RunOutcome> outcome = runToEnd(options, timeoutMs);
  ::close(fd);
  if (!outcome.ok()) return *outcome.err;
  return commandVerdict(outcome.value, true);
}

}  // namespace tagsmith
