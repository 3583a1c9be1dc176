// Keeps the computer from sleeping while a long job runs, through logind's inhibitor lock. The lock is a
// file descriptor: it ends when the guard is dropped, or with the process.
#pragma once

#include <string>
#include <string_view>

namespace lumora::platform {

class SleepGuard {
 public:
  // `label` names the job in the notice written to standard error when no lock can be had (no system
  // bus or no logind, as on build machines); the job then runs without it.
  explicit SleepGuard(std::string_view label);
  ~SleepGuard();
  SleepGuard(SleepGuard&& other) noexcept;
  SleepGuard& operator=(SleepGuard&& other) noexcept;
  SleepGuard(const SleepGuard&) = delete;
  SleepGuard& operator=(const SleepGuard&) = delete;

  bool active() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace lumora::platform
