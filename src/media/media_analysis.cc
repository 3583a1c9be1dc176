/*
 * Keeps one process-wide multimap from request id to shared cancel flag, guarded by a single
 * mutex. begin_analysis inserts an entry, end_analysis raises the flag of each entry under an id
 * but leaves the entries in place, and the guard's release takes its own entry out again.
 */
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

AnalysisGuard::AnalysisGuard(AnalysisGuard&& other) noexcept
    : id_(std::move(other.id_)), cancel_(std::move(other.cancel_)) {
  // A moved-from optional stays engaged, so without this reset the emptied guard would still
  // report an id.
  other.id_.reset();
}

AnalysisGuard& AnalysisGuard::operator=(AnalysisGuard&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::move(other.id_);
    cancel_ = std::move(other.cancel_);
    other.id_.reset();
  }
  return *this;
}

void AnalysisGuard::release() {
  if (!id_ || !cancel_) return;
  std::lock_guard lock(registry().mutex);
  auto [begin, end] = registry().requests.equal_range(*id_);
  for (auto it = begin; it != end; ++it) {
    // Entries under one id differ only in their flag pointer. Erasing invalidates the iterator,
    // hence the break.
    if (it->second == cancel_) {
      registry().requests.erase(it);
      break;
    }
  }
  id_.reset();
}

AnalysisGuard begin_analysis(std::optional<std::string> request_id) {
  AnalysisGuard guard;
  if (!request_id) return guard;
  guard.cancel_ = std::make_shared<std::atomic<bool>>(false);
  guard.id_ = std::move(request_id);
  // Declared after the guard, so that if emplace throws, the mutex is unlocked before the guard's
  // destructor locks it again.
  std::lock_guard lock(registry().mutex);
  registry().requests.emplace(*guard.id_, guard.cancel_);
  return guard;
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
