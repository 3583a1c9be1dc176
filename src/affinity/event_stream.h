// Framing of a server-sent event stream as a pure value: chunks go in as they arrive, events come
// out once their blank line has arrived. The search for the blank line resumes where it stopped, so
// a stream fed a byte at a time costs no more than one fed in large chunks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::affinity {

// More than this many unconsumed bytes means the peer sends without event ends.
inline constexpr std::size_t kMaxEventBuffer = 8'000'000;

struct Event {
  std::string name;  // empty when the block had no event line
  std::string data;  // the data lines joined by line feeds
  bool operator==(const Event&) const = default;
};

class EventFramer {
 public:
  // Appends the chunk without its carriage returns; false when the unconsumed bytes now exceed the cap.
  bool append(std::string_view chunk);
  // The next complete event, skipping blocks without data lines; none until one has arrived; the
  // decoder's text for a block that is not UTF-8 (the block is consumed).
  Result<std::optional<Event>> next();
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;     // the first unconsumed byte
  std::size_t searched_ = 0;  // no "\n\n" begins before this
};

// The event of one block (the bytes before its blank line), or none when it holds no data line.
std::optional<Event> parse_event_block(std::string_view block);

}  // namespace lumora::affinity
