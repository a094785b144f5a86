#pragma once
// Runs a piece of work in a child process so that nothing else the test binary
// holds counts, and reports what it cost: the peak resident memory it added and
// its processor time, with the outcome's text.

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "velmir/io/error.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VELMIR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMIR_UNDER_ASAN 1
#endif
#endif

namespace velmir::io::testing_support {

// A field of /proc/self/status in KiB.
inline std::size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
  return 0;
}

struct Measured {
  std::size_t growth_bytes;
  double seconds;       // processor time
  std::string outcome;  // the error's text, or "ok"
};

template <class T>
std::string text_of(const Result<T>& result) {
  return result ? "ok" : result.error().display();
}

// Runs `work` (returning the outcome's text) in a child.
template <class Work>
Measured in_child(Work work) {
  int fds[2];
  if (pipe(fds) != 0) return {0, 0, "pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Resets the peak to the current resident set.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::size_t before = status_kib("VmRSS:");
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    const std::string outcome = work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const std::size_t peak = status_kib("VmHWM:");
    const double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    const std::string report =
        std::to_string((peak > before ? peak - before : 0) * 1024) + " " + std::to_string(seconds) + " " + outcome;
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char chunk[256];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) report.append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  std::istringstream in(report);
  Measured m{0, 0, "child failed"};
  if (!(in >> m.growth_bytes >> m.seconds)) return m;
  in.get();
  std::getline(in, m.outcome, '\0');
  return m;
}

}  // namespace velmir::io::testing_support
