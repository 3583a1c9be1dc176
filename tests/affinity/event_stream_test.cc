// Framing of the event stream: each case fed whole and a byte at a time must give the same events.
#include "affinity/event_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora::affinity {
namespace {

// Feeds the bytes in pieces of `chunk` and takes out the complete events after each piece, as a
// reader of a live stream would. chunk must be above 0, or the loop would not advance; the last
// piece may be shorter, since substr stops at the end.
std::vector<Event> frame(const std::string& bytes, std::size_t chunk) {
  EventFramer framer;
  std::vector<Event> events;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    EXPECT_TRUE(framer.append(std::string_view(bytes).substr(at, chunk)));
    while (true) {
      auto next = framer.next();
      EXPECT_TRUE(next.ok()) << next.error_message();
      // An error and an empty result both end the inner loop; the second means that more bytes are
      // needed.
      if (!next.ok() || !*next) break;
      events.push_back(**next);
    }
  }
  return events;
}

TEST(EventFramer, TheSameEventsWholeAndByteByByte) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Event> expected;
  } cases[] = {
      {"carriage returns",
       "event: endpoint\r\ndata: /m\r\n\r\ndata: b\r\n\r\n",
       {{"endpoint", "/m"}, {"", "b"}}},
      {"comment-only block", ": ping\n: pong\n\nevent: message\ndata: x\n\n", {{"message", "x"}}},
      {"leading blanks go, trailing stay", "data:   v  \n\n", {{"", "v  "}}},
      {"two data lines", "data: a\ndata: b\n\n", {{"", "a\nb"}}},
      {"blanks around the name", " event:  endpoint \nevent:  endpoint \ndata: d\n\n", {{"endpoint", "d"}}},
      {"id, retry and a bare data word", "id: 7\nretry: 5\ndata\ndata:x\n\n", {{"", "x"}}},
      {"later event line wins", "event: a\nevent: b\ndata: 1\n\n", {{"b", "1"}}},
      {"no blank line yet", "data: halb\n", {}},
      {"empty blocks", "\n\n\n\ndata: z\n\n", {{"", "z"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame(c.bytes, c.bytes.size()), c.expected) << c.what;
    EXPECT_EQ(frame(c.bytes, 1), c.expected) << c.what << ", a byte at a time";
  }
}

TEST(EventFramer, TheCapCountsWhatIsUnconsumedEvenWhenTheChunkEndsAnEvent) {
  EventFramer framer;
  // 6 bytes of "data: ", 7,999,983 x and the line end make 7,999,990 bytes, still accepted;
  // without a blank line there is no event yet.
  std::string filler = "data: " + std::string(7'999'990 - 7, 'x') + "\n";
  ASSERT_EQ(filler.size(), 7'999'990u);
  ASSERT_TRUE(framer.append(filler));
  ASSERT_FALSE(framer.next().value());
  EXPECT_FALSE(framer.append("\n" + std::string(19, 'y')));  // completes the event, but 8,000,010 bytes

  // Consumed events do not count: many events far larger together than the cap pass.
  EventFramer steady;
  // One event has 6 + 4090 + 2 = 4098 bytes, so 4000 of them come to 16,392,000, though each is
  // taken out before the next arrives.
  std::string event = "data: " + std::string(4090, 'e') + "\n\n";
  for (int i = 0; i < 4000; ++i) {
    ASSERT_TRUE(steady.append(event));
    ASSERT_TRUE(steady.next().value().has_value());
  }
  EXPECT_EQ(steady.buffered(), 0u);
}

TEST(EventFramer, ABlockThatIsNotUtf8FailsAndTheNextOneIsRead) {
  EventFramer framer;
  ASSERT_TRUE(framer.append("data: \xff\n\ndata: ok\n\n"));
  EXPECT_FALSE(framer.next().ok());
  // The failed block is consumed along with its error, so this call starts at the block after it.
  EXPECT_EQ(framer.next().value(), (Event{"", "ok"}));
}

}  // namespace
}  // namespace lumora::affinity
