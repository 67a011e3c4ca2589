// Runs a program and prints its peak resident memory: "peak_rss_kib N" on
// standard error. The benchmark driver is large, and a child's peak counts
// the image it was forked from, so the measured program is started from
// this small one instead. Only the C library is used, to stay small.
//   kelpie_rss_probe PROGRAM [ARGUMENTS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 3;
  std::fprintf(stderr, "peak_rss_kib %ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}
