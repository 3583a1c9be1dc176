// The registry of running media-analysis requests (waveforms, keyframes), through which the
// front-end cancels one by its request id.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/json.h"

namespace lumora::media {

// A registered request; its entry is removed when it is dropped.
class AnalysisRequest {
 public:
  explicit AnalysisRequest(std::string request_id);
  AnalysisRequest(AnalysisRequest&&) noexcept = default;
  AnalysisRequest& operator=(AnalysisRequest&&) noexcept = default;
  AnalysisRequest(const AnalysisRequest&) = delete;
  AnalysisRequest& operator=(const AnalysisRequest&) = delete;
  ~AnalysisRequest();

  const std::string& id() const { return id_; }
  const std::shared_ptr<std::atomic<bool>>& cancel_flag() const { return cancel_; }
  bool cancelled() const { return cancel_ && cancel_->load(); }

 private:
  std::string id_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

// Sets the cancel flag of the request registered under the id; an unknown id is ignored.
void end_analysis(const std::string& request_id);

// Command: forwards the cancel request to the registry.
Json cancel_media_analysis(const std::string& request_id);

}  // namespace lumora::media
