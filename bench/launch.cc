// Starts a command a number of times, one after another, with standard input
// and output redirected to files, and prints the wall time of all the starts,
// the processor time (user and system) they used, and the largest peak
// resident set size among them:
//
//   launch COUNT INFILE OUTFILE PROGRAM [ARG...]
//   -> "<wall seconds> <processor seconds> <peak bytes>\n" on standard output,
//      status 0; or status 1 with a message when a start fails or the command
//      does not exit with 0.
//
// The benchmark script could start the commands itself, but a child's
// ru_maxrss also counts the memory of the process it was started from, which
// for a script interpreter is tens of MiB; this small starter keeps that floor
// near 1 MiB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s COUNT INFILE OUTFILE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  const char* in = argv[2];
  const char* out = argv[3];
  char** command = argv + 4;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);

  long peakKiB = 0;
  double cpu = 0;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long i = 0; i < count; ++i) {
    pid_t pid;
    if (int err = posix_spawn(&pid, command[0], &actions, nullptr, command, environ); err != 0) {
      std::fprintf(stderr, "launch: cannot start %s\n", command[0]);
      return 1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "launch: %s failed (status 0x%x)\n", command[0], status);
      return 1;
    }
    if (usage.ru_maxrss > peakKiB) peakKiB = usage.ru_maxrss;
    for (const timeval& t : {usage.ru_utime, usage.ru_stime})
      cpu += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds =
      static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
  std::printf("%.9f %.6f %ld\n", seconds, cpu, peakKiB * 1024);
  posix_spawn_file_actions_destroy(&actions);
  return 0;
}
