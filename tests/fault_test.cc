// Faults around the command: standard streams that are closed, full or open
// the wrong way, and system calls cut short by signals. The built command runs
// as a child process whose descriptors 0, 1 and 2 are set up per case; the
// signal test calls the front end in process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child_process.h"
#include "cli.h"
#include "compile/group_compiler.h"

#ifndef TAGSMITH_COMMAND
#error "TAGSMITH_COMMAND must name the built command"
#endif

namespace {

namespace fs = std::filesystem;

const std::string kText = "SEQUENCE { INTEGER { 5 } }";
const std::string kOctets = "\x30\x03\x02\x01\x05";
const std::string kBad = "SEQUENCE {";

using tagsmith::testing::ScratchDir;
using tagsmith::testing::slurp;
using tagsmith::testing::waitStatus;

// What a standard stream of the child is.
enum class Stream {
  capture,    // a file read back afterwards (stdin: holds the text given)
  closed,     // not open at all
  wrongWay,   // open, but only the other way (stdin write-only, stdout read-only)
  full,       // /dev/full
};

struct Outcome {
  int status = -1;  // the exit status, or minus the signal that ended it
  std::string out, err;
};

class Fault : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty()) << std::strerror(errno);
    root_ = scratch_.path();
    work_ = root_ / "work";
    fs::create_directory(work_);
  }

  void writeFile(const std::string& name, const std::string& content) const {
    std::ofstream(work_ / name, std::ios::binary) << content;
  }
  std::string readFile(const std::string& name) const { return slurp(work_ / name); }
  bool exists(const std::string& name) const { return fs::exists(work_ / name); }

  // Opens what stream `slot` (0, 1 or 2) is to be, at a descriptor above 2
  // (this process may itself run with one of those closed); -1 for a closed
  // one.
  int open(int slot, Stream s, const std::string& stdinText) const {
    const int fd = openAnywhere(slot, s, stdinText);
    if (fd < 0 || fd > 2) return fd;
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return high;
  }
  int openAnywhere(int slot, Stream s, const std::string& stdinText) const {
    const fs::path capture = root_ / ("fd" + std::to_string(slot));
    switch (s) {
      case Stream::capture:
        if (slot == 0) std::ofstream(capture, std::ios::binary) << stdinText;
        return ::open(capture.c_str(), (slot == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC) | O_CLOEXEC, 0600);
      case Stream::closed:
        return -1;
      case Stream::wrongWay:
        std::ofstream(capture, std::ios::binary) << stdinText;
        return ::open(capture.c_str(), (slot == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
      case Stream::full:
        return ::open("/dev/full", O_RDWR | O_CLOEXEC);
    }
    return -1;
  }

  Outcome run(std::vector<std::string> args, const std::string& stdinText, Stream in, Stream out,
              Stream err = Stream::capture) {
    const Stream kinds[3] = {in, out, err};
    int fds[3];
    for (int k = 0; k < 3; ++k) {
      fds[k] = open(k, kinds[k], stdinText);
      if (kinds[k] != Stream::closed && fds[k] < 0) {
        ADD_FAILURE() << "cannot set up descriptor " << k << ": " << std::strerror(errno);
        return {};
      }
    }
    args.insert(args.begin(), "tagsmith");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = work_;

    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return {};
    }
    if (pid == 0) {  // only async-signal-safe calls from here on
      for (int k = 0; k < 3; ++k) {
        if (fds[k] >= 0 ? ::dup2(fds[k], k) < 0 : ::close(k) < 0 && errno != EBADF) ::_exit(127);
      }
      if (::chdir(dir.c_str()) < 0) ::_exit(127);
      ::execv(TAGSMITH_COMMAND, argv.data());
      ::_exit(127);
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    Outcome o;
    o.status = waitStatus(pid);
    if (out == Stream::capture) o.out = slurp(root_ / "fd1");
    if (err == Stream::capture) o.err = slurp(root_ / "fd2");
    return o;
  }

  ScratchDir scratch_{"tagsmith-fault"};
  fs::path root_, work_;
};

std::string reason(int err) { return std::strerror(err); }

TEST_F(Fault, BrokenStandardStreams) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string cantRead = "Error reading input: read /dev/stdin: " + reason(EBADF) + "\n";
  const std::string cantWrite = "Error writing output: write /dev/stdout: " + reason(EBADF) + "\n";
  const std::string full = "Error writing output: write /dev/stdout: " + reason(ENOSPC) + "\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdinText;
    Stream in, out, err;
    int status;
    std::string wantErr;   // with err captured
    std::string wantFile;  // the content of out.der afterwards; "-" for none
  };
  const Case cases[] = {
      {"stdin closed", {}, kText, Stream::closed, Stream::capture, Stream::capture, 1, cantRead, "-"},
      {"stdin write-only", {"-o", "out.der"}, kText, Stream::wrongWay, Stream::capture, Stream::capture, 1,
       cantRead, "-"},
      {"stdin closed, -i given", {"-i", "in.txt", "-o", "out.der"}, "", Stream::closed, Stream::capture,
       Stream::capture, 0, "", kOctets},
      {"stdout closed", {}, kText, Stream::capture, Stream::closed, Stream::capture, 1, cantWrite, "-"},
      {"stdout read-only", {}, kText, Stream::capture, Stream::wrongWay, Stream::capture, 1, cantWrite, "-"},
      {"stdout full", {}, kText, Stream::capture, Stream::full, Stream::capture, 1, full, "-"},
      {"stdout full, PEM", {"-pem", "X"}, kText, Stream::capture, Stream::full, Stream::capture, 1, full, "-"},
      {"stdout closed, -o given", {"-o", "out.der"}, kText, Stream::capture, Stream::closed, Stream::capture, 0,
       "", kOctets},
      // The input file takes descriptor 1: the result must not go into it.
      {"stdout closed, -i given", {"-i", "in.txt"}, "", Stream::capture, Stream::closed, Stream::capture, 1,
       cantWrite, "-"},
      {"stderr closed", {"-o", "out.der"}, kText, Stream::capture, Stream::capture, Stream::closed, 0, "", kOctets},
      {"stderr closed, syntax error", {"-o", "out.der"}, kBad, Stream::capture, Stream::capture, Stream::closed, 1,
       "", "-"},
      // The input file takes descriptor 2: the message must not go into it.
      {"stderr closed, -i with an error", {"-i", "bad.txt", "-o", "out.der"}, "", Stream::capture, Stream::capture,
       Stream::closed, 1, "", "-"},
      {"stderr closed, help", {"-h"}, "", Stream::capture, Stream::capture, Stream::closed, 0, "", "-"},
      {"all closed", {"-i", "in.txt", "-o", "out.der"}, "", Stream::closed, Stream::closed, Stream::closed, 0, "",
       kOctets},
      {"all closed, syntax error", {"-i", "bad.txt", "-o", "out.der"}, "", Stream::closed, Stream::closed,
       Stream::closed, 1, "", "-"},
  };
  for (const Case& c : cases) {
    writeFile("in.txt", kText);
    writeFile("bad.txt", kBad);
    std::error_code ec;
    fs::remove(work_ / "out.der", ec);
    const Outcome o = run(c.args, c.stdinText, c.in, c.out, c.err);
    EXPECT_EQ(o.status, c.status) << c.what;
    if (c.err == Stream::capture) {
      EXPECT_EQ(o.err, c.wantErr) << c.what;
    }
    if (c.out == Stream::capture) {
      EXPECT_EQ(o.out, "") << c.what;
    }
    if (c.wantFile == "-") {
      EXPECT_FALSE(exists("out.der")) << c.what;
    } else {
      EXPECT_EQ(readFile("out.der"), c.wantFile) << c.what;
    }
    EXPECT_EQ(readFile("in.txt"), kText) << c.what;
    EXPECT_EQ(readFile("bad.txt"), kBad) << c.what;
  }
}

// Reads and writes that a signal interrupts (EINTR, or a partial transfer)
// are resumed: the input arrives in small pieces through a pipe and the
// output leaves through a pipe that is drained slowly, while a timer keeps
// interrupting the thread that runs the command.
void onAlarm(int) {}

TEST(Interrupted, ReadsAndWritesResume) {
  std::string text = "SEQUENCE { `", want;
  for (int k = 0; k < 100000; ++k) {
    text += "0aff";
    want += "\x0a\xff";
  }
  text += "` }";
  const tagsmith::Result<tagsmith::Bytes> compiled = tagsmith::compileText(text);
  ASSERT_TRUE(compiled.ok());
  want.assign(compiled.value.begin(), compiled.value.end());

  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const int err = ::memfd_create("stderr", MFD_CLOEXEC);
  ASSERT_GE(err, 0);

  // The helpers block the signal, so that it always lands on this thread.
  sigset_t alarm, old;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alarm, &old), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < text.size();) {
      const ssize_t w = ::write(in[1], text.data() + at, std::min<size_t>(4096, text.size() - at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      at += static_cast<size_t>(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(in[1]);
  });
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t r = ::read(out[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);

  struct sigaction sa {}, previous {};
  sa.sa_handler = onAlarm;  // no SA_RESTART: blocked calls fail with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &sa, &previous), 0);
  const itimerval every{{0, 100}, {0, 100}}, stop{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);

  const std::string_view args[] = {"tagsmith"};
  const int status = tagsmith::runCommand(args, in[0], out[1], err);

  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ::close(out[1]);
  writer.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);

  std::string message(4096, '\0');
  message.resize(static_cast<size_t>(std::max<ssize_t>(0, ::pread(err, message.data(), message.size(), 0))));
  ::close(err);
  EXPECT_EQ(status, 0) << message;
  EXPECT_EQ(message, "");
  EXPECT_TRUE(got == want) << got.size() << " octets of " << want.size();
}

}  // namespace
