#include "audio_analysis/stderr_tail.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "audio_analysis/loudness_report.h"

namespace lumora::audio_analysis {

StderrTail::StderrTail(platform::Fd pipe, std::size_t keep) : keep_(keep) {
  thread_ = std::thread([this, pipe = std::move(pipe)]() mutable { read_loop(std::move(pipe)); });
}

StderrTail::~StderrTail() {
  {
    std::lock_guard lock(mutex_);
    child_ended_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

std::optional<double> StderrTail::duration() const {
  std::lock_guard lock(mutex_);
  return duration_;
}

std::string StderrTail::finish() {
  {
    std::lock_guard lock(mutex_);
    child_ended_ = true;
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  std::string_view text = tail_;
  if (text.size() > keep_) {
    text.remove_prefix(text.size() - keep_);
    // A character cut in two would make the whole text invalid UTF-8.
    while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
  }
  return std::string(text);
}

void StderrTail::append(std::string_view chunk) {
  std::lock_guard lock(mutex_);
  tail_.append(chunk);
  // Trimmed in large steps so a long run copies the text only now and then.
  if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
  if (header_done_) return;
  header_.append(chunk.substr(0, kHeaderBytes - std::min(kHeaderBytes, header_.size())));
  duration_ = input_duration_seconds(header_);
  if (duration_ || header_.size() >= kHeaderBytes) {
    header_done_ = true;
    header_.clear();
    header_.shrink_to_fit();
  }
}

void StderrTail::read_loop(platform::Fd pipe) {
  char buffer[16384];
  for (;;) {
    pollfd p{pipe.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (ready == 0) {
      // Nothing new: once the child has ended, whatever it wrote has been read.
      std::lock_guard lock(mutex_);
      if (child_ended_) return;
      continue;
    }
    ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    append(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace lumora::audio_analysis
