// Helpers for tests that run the built command as a child process.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tagsmith::testing {

// The whole content of a file; "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A new directory under the system's temporary directory, removed with all
// it holds when the object goes. Its path is empty if it could not be made.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Waits for the child `pid` to end: its exit status, or minus the signal
// that ended it.
inline int waitStatus(pid_t pid) {
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
}

// What waitStatusWithin returns for a child that had to be killed.
inline constexpr int kTimedOut = -1000;

// Waits for the child `pid` as waitStatus does, but for `seconds` at most: a
// child still running then is killed, and the result is kTimedOut. A guard
// against a test that would otherwise hang, not a measure of speed.
inline int waitStatusWithin(pid_t pid, int seconds) {
  for (int waited = 0; waited < seconds * 100; ++waited) {
    pid_t r;
    int ws = 0;
    while ((r = ::waitpid(pid, &ws, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == pid) return WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
    if (r < 0) return -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  waitStatus(pid);
  return kTimedOut;
}

}  // namespace tagsmith::testing
