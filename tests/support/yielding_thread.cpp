/*
 * Runs a step on a thread the kernel schedules only when no other thread of the process is ready.
 * Every existing thread is pinned to the CPU the caller is on, and the step's thread gets the
 * SCHED_IDLE policy. thread_cpus takes each thread's affinity from /proc/self/task before the
 * change, and restore puts those masks back afterwards.
 */
#include "support/yielding_thread.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace test {

namespace {

std::map<pid_t, cpu_set_t> thread_cpus() {
  std::map<pid_t, cpu_set_t> cpus;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return cpus;
  while (dirent* e = readdir(tasks)) {
    // The "." and ".." entries parse to 0 and are skipped by the tid check.
    const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    cpu_set_t set;
    if (tid > 0 && sched_getaffinity(tid, sizeof set, &set) == 0) cpus[tid] = set;
  }
  closedir(tasks);
  return cpus;
}

// Threads started meanwhile get the CPUs the caller had.
void restore(const std::map<pid_t, cpu_set_t>& before, const cpu_set_t& fallback) {
  for (const auto& now : thread_cpus()) {
    const auto was = before.find(now.first);
    const cpu_set_t& set = was == before.end() ? fallback : was->second;
    sched_setaffinity(now.first, sizeof set, &set);
  }
}

}  // namespace

bool run_yielding(const std::function<void()>& step) {
  const std::map<pid_t, cpu_set_t> before = thread_cpus();
  cpu_set_t mine;
  const int cpu = sched_getcpu();
  // Returning here leaves every affinity unchanged.
  if (cpu < 0 || sched_getaffinity(0, sizeof mine, &mine) != 0) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  bool placed = true;
  // After the first failure the remaining threads are not touched, yet restore still runs for all
  // of them.
  for (const auto& t : before) placed = placed && sched_setaffinity(t.first, sizeof one, &one) == 0;
  if (placed) {
    std::thread idle([&] {
      const sched_param none = {};
      placed = sched_setscheduler(0, SCHED_IDLE, &none) == 0;
      if (placed) step();
    });
    idle.join();
  }
  restore(before, mine);
  return placed;
}

}  // namespace test
