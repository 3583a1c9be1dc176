// The registry of running media-analysis requests (waveforms, keyframes), through which the
// front-end cancels one by its request id.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"

namespace lumora::media {

// The registration of one analysis; its entry is removed when the guard is dropped. Without a
// request id it registers nothing and has no flag. Keep it alive while the analysis runs and pass
// its flag to the tool runner.
class AnalysisGuard {
 public:
  AnalysisGuard() = default;
  AnalysisGuard(AnalysisGuard&& other) noexcept;
  AnalysisGuard& operator=(AnalysisGuard&& other) noexcept;
  AnalysisGuard(const AnalysisGuard&) = delete;
  AnalysisGuard& operator=(const AnalysisGuard&) = delete;
  ~AnalysisGuard() { release(); }

  const std::optional<std::string>& request_id() const { return id_; }
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  bool cancelled() const { return cancel_ && cancel_->load(); }

 private:
  friend AnalysisGuard begin_analysis(std::optional<std::string> request_id);
  void release();
  std::optional<std::string> id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// Registers the request under its id with a fresh flag. Two runs under one id are both registered,
// each guard removes only its own entry, and end_analysis reaches both: the front-end reuses ids,
// and a run must never be left uncancellable because an older one ended.
AnalysisGuard begin_analysis(std::optional<std::string> request_id);

// Sets the cancel flag of every run registered under the id; an unknown id is ignored.
void end_analysis(const std::string& request_id);

// Command: forwards the cancel request to the registry.
Json cancel_media_analysis(const std::string& request_id);

}  // namespace lumora::media
