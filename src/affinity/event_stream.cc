#include "affinity/event_stream.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace lumora::affinity {

bool EventFramer::append(std::string_view chunk) {
  // Drop what was consumed before the buffer grows, so it never holds more than one cap's worth.
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    searched_ = searched_ > start_ ? searched_ - start_ : 0;
    start_ = 0;
  }
  if (chunk.size() <= 16) {  // small chunks: a byte loop beats setting up memchr
    for (char c : chunk)
      if (c != '\r') buffer_.push_back(c);
    return buffered() <= kMaxEventBuffer;
  }
  std::size_t at = 0;
  while (at < chunk.size()) {
    const void* cr = std::memchr(chunk.data() + at, '\r', chunk.size() - at);
    std::size_t end =
        cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data()) : chunk.size();
    buffer_.append(chunk.data() + at, end - at);
    at = end + 1;
  }
  return buffered() <= kMaxEventBuffer;
}

Result<std::optional<Event>> EventFramer::next() {
  while (true) {
    std::size_t from = std::max(searched_, start_);
    if (buffer_.size() < from + 2) return std::optional<Event>();  // nothing new to search
    auto hit = std::string_view(buffer_).find("\n\n", from);
    if (hit == std::string_view::npos) {
      // A pair may straddle the next chunk: its first line feed is the last byte here.
      searched_ = buffer_.empty() ? 0 : std::max(start_, buffer_.size() - 1);
      return std::optional<Event>();
    }
    std::string_view block(buffer_.data() + start_, hit - start_);
    start_ = hit + 2;
    searched_ = start_;
    if (!is_valid_utf8(block)) {
      return Error("stream did not contain valid UTF-8");
    }
    auto event = parse_event_block(block);
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = searched_ = 0;
    }
    if (event) return event;
  }
}

std::optional<Event> parse_event_block(std::string_view block) {
  Event event;
  bool has_data = false;
  std::size_t at = 0;
  while (at <= block.size()) {
    std::size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    if (line.starts_with("event:")) {
      event.name = std::string(trim_unicode_whitespace(line.substr(6)));
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      // Leading white space only: trailing blanks belong to the value.
      while (!value.empty()) {
        auto step = decode_utf8(value);
        if (!step.valid || !is_unicode_white_space(step.code_point)) break;
        value.remove_prefix(step.length);
      }
      if (has_data) event.data.push_back('\n');
      event.data.append(value);
      has_data = true;
    }
    at = end + 1;
  }
  if (!has_data) return std::nullopt;
  return event;
}

}  // namespace lumora::affinity
