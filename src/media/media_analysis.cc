#include "media/media_analysis.h"

#include <map>
#include <mutex>

namespace lumora::media {

namespace {

struct Registry {
  std::mutex mutex;
  std::multimap<std::string, std::shared_ptr<std::atomic<bool>>> requests;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

AnalysisRequest::AnalysisRequest(std::string request_id)
    : id_(std::move(request_id)), cancel_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard lock(registry().mutex);
  registry().requests.emplace(id_, cancel_);
}

AnalysisRequest::~AnalysisRequest() {
  if (!cancel_) return;  // moved from
  std::lock_guard lock(registry().mutex);
  auto [begin, end] = registry().requests.equal_range(id_);
  for (auto it = begin; it != end; ++it) {
    if (it->second == cancel_) {
      registry().requests.erase(it);
      break;
    }
  }
}

void end_analysis(const std::string& request_id) {
  std::lock_guard lock(registry().mutex);
  auto [begin, end] = registry().requests.equal_range(request_id);
  for (auto it = begin; it != end; ++it) it->second->store(true);
}

Json cancel_media_analysis(const std::string& request_id) {
  end_analysis(request_id);
  return Json(nullptr);
}

}  // namespace lumora::media
