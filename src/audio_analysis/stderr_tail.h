// The standard error of a long analysis run, read on a thread of its own while the tool runs so it
// never blocks on a full pipe: the last part of the text is kept (reports come last), and the input
// header is watched for the duration of the medium as soon as ffmpeg prints it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace lumora::audio_analysis {

class StderrTail {
 public:
  // What the reader keeps of the end of the text, and how much of its start it searches for the
  // header's "Duration:" line.
  static constexpr std::size_t kKeptBytes = 1u << 20;
  static constexpr std::size_t kHeaderBytes = 64u << 10;

  explicit StderrTail(platform::Fd pipe, std::size_t keep = kKeptBytes);
  ~StderrTail();
  StderrTail(const StderrTail&) = delete;
  StderrTail& operator=(const StderrTail&) = delete;

  // The input's duration in seconds once its header line has arrived.
  std::optional<double> duration() const;

  // Call once the child has ended: takes what is still in the pipe (not waiting for a grandchild
  // that holds it open) and returns the last `keep` bytes of the text, cut at a character boundary.
  std::string finish();

 private:
  void read_loop(platform::Fd pipe);
  void append(std::string_view chunk);

  const std::size_t keep_;
  mutable std::mutex mutex_;
  std::string tail_;
  std::string header_;
  std::optional<double> duration_;
  bool header_done_ = false;
  bool child_ended_ = false;
  std::thread thread_;
};

}  // namespace lumora::audio_analysis
