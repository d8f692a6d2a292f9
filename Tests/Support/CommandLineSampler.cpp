/*
 * A thread of its own sweeps the proc folder again and again. Each sweep reads every numeric
 * entry's cmdline, then, under the mutex, updates the needle sightings and the programs started
 * since the first sweep. The first sweep only records the pids already present. A listing error
 * stores failure_ and ends the thread. The accessors copy the state under the same mutex, so they
 * may be read while sweeps go on.
 */
#include "Tests/Support/CommandLineSampler.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Tests/Support/ProcessTree.h"

namespace pelk::test {

namespace {

// The whole of PROC/PID/`file` (for cmdline and environ: entries each ended by a NUL), or "" for a
// process that has ended or shows none.
std::string procFile(const std::filesystem::path& proc, pid_t pid, const char* file) {
  const std::filesystem::path path = proc / std::to_string(pid) / file;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  char buffer[8192];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

}  // namespace

CommandLineSampler::CommandLineSampler(std::string needle, std::optional<std::string> startedWith,
                                       std::filesystem::path proc)
    : needle_(std::move(needle)),
      startedWith_(std::move(startedWith)),
      proc_(std::move(proc)),
      thread_([this] { run(); }) {}

CommandLineSampler::~CommandLineSampler() { stop(); }

// stopping_ is only checked between sweeps, so the join waits at most for the sweep under way. The
// joinable check makes a second stop, or the destructor after one, harmless.
void CommandLineSampler::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void CommandLineSampler::run() {
  // A listing that fails now fails again at once: going on would spin.
  if (!sweep(true)) return;
  while (!stopping_ && sweep(false)) {
  }
}

bool CommandLineSampler::sweep(bool first) {
  const Clock::time_point start = Clock::now();
  const auto failed = [this](int error) {
    std::lock_guard lock(mutex_);
    failure_ = "cannot list the processes in " + proc_.string() + ": " + std::strerror(error);
    return false;
  };
  DIR* proc = opendir(proc_.c_str());
  if (!proc) return failed(errno);
  std::map<pid_t, std::string> present;
  std::vector<std::pair<pid_t, std::string>> seen, unseen;
  for (;;) {
    // readdir returns null both at the end and on error, so errno is cleared first to tell the two
    // apart after the loop.
    errno = 0;
    const dirent* entry = readdir(proc);
    if (!entry) break;
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // strtol must consume the whole name, so entries such as "self" are skipped.
    if (*end != '\0' || pid <= 0) continue;
    const std::string commandLine = procFile(proc_, static_cast<pid_t>(pid), "cmdline");
    // Empty for a process that ended meanwhile, and for one that shows no command line.
    if (commandLine.empty()) continue;
    const std::string program = commandLine.substr(0, commandLine.find('\0'));
    present.emplace(static_cast<pid_t>(pid), program);
    auto& list = commandLine.find(needle_) != std::string::npos ? seen : unseen;
    list.emplace_back(static_cast<pid_t>(pid), program);
  }
  const int listError = errno;
  closedir(proc);
  if (listError != 0) return failed(listError);
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(mutex_);
  // By process and program: a process forked from one that shows the needle shows it too, until
  // it runs a program of its own.
  for (const auto& [pid, program] : seen) {
    // A new pair starts with first = last = now and zero sweeps. The increment below counts this
    // sweep too, so a pair seen once has sweeps 1 and seenFor() zero.
    auto [at, added] = sightings_.try_emplace({pid, program}, Sighting{pid, program, now, now, 0});
    at->second.last = now;
    ++at->second.sweeps;
  }
  for (const auto& key : unseen) {
    // Only pairs already sighted are marked. A pid reused by another program forms a different key
    // and stays unmarked.
    if (auto at = sightings_.find(key); at != sightings_.end()) at->second.cleared = true;
  }
  for (const auto& [pid, program] : present) {
    if (first) {
      original_.insert(pid);
      continue;
    }
    // A program counts once per process. A later process that runs a new program counts again, for
    // that program.
    if (original_.count(pid) || startedByProcess_[pid].count(program)) continue;
    // A fork that has not run a program of its own yet.
    if (const auto process = processEntry(pid)) {
      const auto parent = present.find(process->parent);
      if (parent != present.end() && parent->second == program) continue;
    }
    startedByProcess_[pid].insert(program);
    if (startedWith_) {
      // Prefixing a NUL lets the first entry match NUL+entry+NUL too. For example, "A=1" matches
      // "\0A=1\0B=2\0" but not "XA=1". The program is already recorded above, so a process
      // rejected here is never counted for it later.
      const std::string environment = '\0' + procFile(proc_, pid, "environ");
      if (environment.find('\0' + *startedWith_ + '\0') == std::string::npos) continue;
    }
    started_.push_back(program);
  }
  // Measured up to the end of the listing, before the wait for the lock.
  longestSweep_ = std::max(longestSweep_, now - start);
  ++sweeps_;
  return true;
}

std::vector<CommandLineSampler::Sighting> CommandLineSampler::sightings() const {
  std::lock_guard lock(mutex_);
  std::vector<Sighting> all;
  for (const auto& [key, sighting] : sightings_) all.push_back(sighting);
  return all;
}

std::vector<std::string> CommandLineSampler::startedPrograms() const {
  std::lock_guard lock(mutex_);
  return started_;
}

CommandLineSampler::Clock::duration CommandLineSampler::longestSweep() const {
  std::lock_guard lock(mutex_);
  return longestSweep_;
}

int CommandLineSampler::sweeps() const {
  std::lock_guard lock(mutex_);
  return sweeps_;
}

std::optional<std::string> CommandLineSampler::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace pelk::test
