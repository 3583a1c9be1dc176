// The binding and routing rules, through a dispatcher whose commands exist only in this test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

using testing::Answer;
using testing::call;

struct Size {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
// at() throws when a key is missing, and get() when the type is wrong. The binding turns either
// into an error for the whole argument, so a record needs no checks of its own.
void from_json(const Json& j, Size& s) {
  s.width = j.at("width").get<std::int64_t>();
  s.height = j.at("height").get<std::int64_t>();
}

struct Summary {
  std::int64_t asset_count;
  std::optional<std::string> folder_path;
  std::vector<std::string> media_types;
};
// The JSON library finds this overload by argument type, which lets a handler return a Summary
// directly.
void to_json(Json& j, const Summary& s) {
  j = Json::object();
  j["asset_count"] = s.asset_count;
  // An absent path is written as an explicit null, so the key is present in every answer.
  j["folder_path"] = s.folder_path ? Json(*s.folder_path) : Json(nullptr);
  j["media_types"] = s.media_types;
}

// Counts the bodies that ran, to show that a failed call stopped before its handler. Atomic
// because the handlers run on another thread than the test that reads it.
struct Probe {
  std::atomic<int> body_runs{0};
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : app(testing::paths_in(dir.path().string())) {}

  Dispatcher make(CommandTable table) { return Dispatcher(std::move(table)); }

  // The order matters: app's constructor uses the directory's path. The probe, as a member, also
  // outlives the dispatcher each test makes locally, whose handlers refer to it.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  Probe probe;
};

// The commands shared by most tests below, one for each kind of parameter or outcome. The names
// are made up, so the table has to be an unchecked one. The handlers keep a reference to the
// probe, which must outlive the table.
CommandTable typed_table(Probe& probe) {
  auto table = CommandTable::unchecked();
  // The descriptors after the body match its parameters by position, and that is also the order in
  // which they are decoded.
  table.add_sync("typed_command",
                 handler(
                     [&probe](std::int64_t count, bool flag, const std::string& name,
                              std::uint32_t small) -> Result<Json> {
                       ++probe.body_runs;
                       return Json{{"count", count}, {"flag", flag}, {"name", name}, {"small", small}};
                     },
                     arg<std::int64_t>("count"), arg<bool>("flag"), arg<std::string>("name"),
                     arg<std::uint32_t>("small")));
  table.add_sync(
      "optional_command",
      handler(
          [](std::optional<std::int64_t> id, std::optional<std::vector<std::string>> types) {
            return Summary{id.value_or(-1), std::nullopt, types.value_or(std::vector<std::string>{})};
          },
          arg<std::optional<std::int64_t>>("collectionId"),
          arg<std::optional<std::vector<std::string>>>("mediaTypes")));
  table.add_sync("record_command", handler([](Size s) { return s.width * s.height; }, arg<Size>("size")));
  // state() takes no key from the page: the object comes from what was registered with the app,
  // and the call fails before the body if there is none.
  table.add_sync("state_command", handler(
                                      [&probe](CatalogState&) {
                                        ++probe.body_runs;
                                        return success();
                                      },
                                      state()));
  // This command and the next fail in the two ways open to a body, by throwing and by returning an
  // error; the page should see the same kind of answer from both.
  table.add_sync("throwing_command", handler([]() -> Status { throw Error("Datei fehlt"); }));
  table.add_sync("failing_command", handler([]() -> Status { return Error("Kein Katalog geöffnet"); }));
  // window() passes the label of the calling window, which the test helper sets to "main".
  table.add_sync("window_command", handler([](const std::string& label) { return label; }, window()));
  return table;
}

TEST_F(DispatcherTest, DecodingFailuresUseTheFrameworkTexts) {
  auto dispatcher = make(typed_table(probe));
  const Json good = {{"count", 3}, {"flag", true}, {"name", "x"}, {"small", 7}};
  // Each helper changes a fresh copy of the good arguments, so a case differs from a working call
  // in one key only.
  auto with = [&](const char* key, Json value) {
    Json args = good;
    args[key] = std::move(value);
    return args;
  };
  auto without = [&](const char* key) {
    Json args = good;
    args.erase(key);
    return args;
  };
  struct Case {
    const char* what;
    Json args;
    std::string expected_prefix;
  };
  const std::string invalid_count = "invalid args `count` for command `typed_command`: ";
  // Each entry breaks a different rule. For instance 5000000000 is a valid 64-bit integer but lies
  // above 4294967295, the largest 32-bit unsigned value. An array has no keys at all, so it is
  // reported as missing the first one.
  const std::vector<Case> cases = {
      {"missing key", without("count"), invalid_count + "command typed_command missing required key count"},
      {"missing later key", without("name"),
       "invalid args `name` for command `typed_command`: command typed_command missing required key name"},
      {"string for integer", with("count", "3"), invalid_count + "invalid type"},
      {"fraction for integer", with("count", 2.5), invalid_count + "invalid type"},
      {"null for required integer", with("count", nullptr), invalid_count + "invalid type"},
      {"integer for boolean", with("flag", 1),
       "invalid args `flag` for command `typed_command`: invalid type"},
      {"negative for unsigned", with("small", -1),
       "invalid args `small` for command `typed_command`: invalid type"},
      {"too large for 32 bits", with("small", 5000000000LL),
       "invalid args `small` for command `typed_command`: invalid type"},
      {"arguments not an object", Json::array({1, 2}),
       invalid_count + "command typed_command missing required key count"},
  };
  for (const auto& c : cases) {
    Answer a = call(dispatcher, app, "typed_command", c.args);
    EXPECT_FALSE(a.ok) << c.what;
    // rfind with position 0 can match only at the start, so this tests for a prefix. The text
    // after "invalid type" is left open.
    EXPECT_EQ(a.error().rfind(c.expected_prefix, 0), 0u) << c.what << ": " << a.error();
  }
  EXPECT_EQ(probe.body_runs, 0) << "a failed decode must not run the body";

  // The unchanged arguments must work, or the failures above would prove nothing about the changed
  // key.
  Answer a = call(dispatcher, app, "typed_command", good);
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value.dump(), R"({"count":3,"flag":true,"name":"x","small":7})");
}

// A page number is a double; a whole one counts as the integer, still checked against the range.
TEST_F(DispatcherTest, WholeDoublesAreIntegers) {
  auto dispatcher = make(typed_table(probe));
  Json args = {{"count", 3.0}, {"flag", true}, {"name", "x"}, {"small", 0.0}};
  // The dump shows 3 and 0 without a fraction, so the doubles really arrived as integers and were
  // not passed through.
  Answer a = call(dispatcher, app, "typed_command", args);
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value.dump(), R"({"count":3,"flag":true,"name":"x","small":0})");
  // Both -1.0 and 1e300 are whole numbers, so it is the range check for the unsigned 32-bit
  // parameter that refuses them.
  args["small"] = -1.0;
  EXPECT_FALSE(call(dispatcher, app, "typed_command", args).ok);
  args["small"] = 1e300;
  EXPECT_FALSE(call(dispatcher, app, "typed_command", args).ok);
}

TEST_F(DispatcherTest, DecodingStopsAtTheFirstFailingArgumentInParameterOrder) {
  auto dispatcher = make(typed_table(probe));
  // Both `count` and `name` are wrong; only the first parameter is reported.
  Answer a = call(dispatcher, app, "typed_command", {{"count", "x"}, {"flag", true}});
  EXPECT_EQ(a.error().rfind("invalid args `count`", 0), 0u) << a.error();
}

// A bytes payload has no keys to read. The error names `count` because it is the first parameter
// decoded.
TEST_F(DispatcherTest, BytesPayloadIsRejectedPerKey) {
  auto dispatcher = make(typed_table(probe));
  Answer a = call(dispatcher, app, "typed_command", Json::object(), /*bytes_payload=*/true);
  EXPECT_EQ(a.error(),
            "invalid args `count` for command `typed_command`: command typed_command expected a value "
            "for key count but the IPC call used a bytes payload");
  // Binary JSON without the flag must be treated as a bytes payload too, down to the same text.
  Answer b = call(dispatcher, app, "typed_command", Json::binary({1, 2, 3}));
  EXPECT_EQ(a.error(), b.error());
}

// An optional parameter accepts a missing key and a null alike, but a value that is present must
// still have the right type.
TEST_F(DispatcherTest, OptionalArgumentsAreAbsentWhenMissingOrNull) {
  auto dispatcher = make(typed_table(probe));
  Answer missing = call(dispatcher, app, "optional_command");
  ASSERT_TRUE(missing.ok) << missing.error();
  EXPECT_EQ(missing.value.dump(), R"({"asset_count":-1,"folder_path":null,"media_types":[]})");
  Answer null =
      call(dispatcher, app, "optional_command", {{"collectionId", nullptr}, {"mediaTypes", nullptr}});
  EXPECT_EQ(null.value, missing.value);
  Answer given = call(dispatcher, app, "optional_command", {{"collectionId", 4}, {"mediaTypes", {"video"}}});
  EXPECT_EQ(given.value.dump(), R"({"asset_count":4,"folder_path":null,"media_types":["video"]})");
  // One wrong element fails the whole list; the 3 is neither skipped nor taken as absent.
  Answer bad = call(dispatcher, app, "optional_command", {{"mediaTypes", {"video", 3}}});
  EXPECT_EQ(bad.error().rfind("invalid args `mediaTypes` for command `optional_command`: invalid type", 0),
            0u)
      << bad.error();
}

TEST_F(DispatcherTest, RecordArgumentsReadTheirOwnFields) {
  auto dispatcher = make(typed_table(probe));
  Answer a = call(dispatcher, app, "record_command", {{"size", {{"width", 3}, {"height", 4}}}});
  ASSERT_TRUE(a.ok) << a.error();
  EXPECT_EQ(a.value, 12);
  // The missing height is found inside the record, but the error names `size`, the argument the
  // page sent.
  Answer b = call(dispatcher, app, "record_command", {{"size", {{"width", 3}}}});
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error().rfind("invalid args `size` for command `record_command`: ", 0), 0u) << b.error();
}

// State is looked up at each call, not when the table is built, so the same dispatcher fails
// before the registration and works after it.
TEST_F(DispatcherTest, StateBeforeRegistrationNamesFieldAndCommand) {
  auto dispatcher = make(typed_table(probe));
  Answer before = call(dispatcher, app, "state_command");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.error(), Call::missing_state_message("state", "state_command"));
  EXPECT_NE(before.error().find("`state`"), std::string::npos);
  EXPECT_NE(before.error().find("`state_command`"), std::string::npos);
  EXPECT_EQ(probe.body_runs, 0);

  app.manage(CatalogState::for_app_data_dir(dir.path().string()));
  Answer after = call(dispatcher, app, "state_command");
  EXPECT_TRUE(after.ok) << after.error();
  // A body that returns success() has no value to give, and the page receives null.
  EXPECT_EQ(after.value, nullptr);
  EXPECT_EQ(probe.body_runs, 1);
}

// Only decoding errors get the "invalid args" wording. What a body reports reaches the page word
// for word, with no prefix naming the command.
TEST_F(DispatcherTest, BodyErrorsAndExceptionsPassThroughUnchanged) {
  auto dispatcher = make(typed_table(probe));
  EXPECT_EQ(call(dispatcher, app, "failing_command").error(), "Kein Katalog geöffnet");
  EXPECT_EQ(call(dispatcher, app, "throwing_command").error(), "Datei fehlt");
  EXPECT_EQ(call(dispatcher, app, "window_command").value, "main");
}

TEST_F(DispatcherTest, OnlyExactNamesAreFound) {
  auto dispatcher = make(typed_table(probe));
  for (const char* name : {"Typed_command", "typed_comman", "typed_command ", "typed", "", "TYPED_COMMAND"}) {
    Answer a = call(dispatcher, app, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "Command " + std::string(name) + " not found");
    // The two entry points differ for an unknown name: invoke_handler returns false and must not
    // touch the callback, while the entry used by call() answers with the "not found" error.
    EXPECT_FALSE(dispatcher.invoke_handler(app, {name, Json::object(), "main"},
                                           [](bool, Json) { ADD_FAILURE() << "answered"; }));
  }
}

// Synchronous and inline commands share one queue and one worker thread. Handlers that touch
// common data may rely on this order, so a change that runs them in parallel has to fail here.
TEST_F(DispatcherTest, SynchronousCommandsRunOneAtATimeInArrivalOrderOffTheCaller) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::set<std::thread::id> threads;
  auto table = CommandTable::unchecked();
  table.add_sync("ordered_command", handler(
                                        [&](int n) {
                                          // ++inside gives the count including this body, so
                                          // anything above 1 means another one has not finished
                                          // yet.
                                          if (++inside > 1) overlapped = true;
                                          // Uneven pauses of 0, 1 or 2 ms would let a later call
                                          // overtake an earlier one if they ran in parallel: call
                                          // 2 sleeps 2 ms, call 3 not at all.
                                          std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
                                          {
                                            std::lock_guard lock(mutex);
                                            order.push_back(n);
                                            threads.insert(std::this_thread::get_id());
                                          }
                                          --inside;
                                          return n;
                                        },
                                        arg<int>("n")));
  // Records -1 as a marker, so that its place among the numbered calls can be checked.
  table.add_inline("inline_command", handler([&] {
                     std::lock_guard lock(mutex);
                     order.push_back(-1);
                     threads.insert(std::this_thread::get_id());
                     return success();
                   }));
  Dispatcher dispatcher(std::move(table));
  std::vector<std::future<Answer>> answers;
  for (int n = 0; n < 20; ++n) {
    answers.push_back(testing::send(dispatcher, app, "ordered_command", {{"n", n}}));
    // The inline call is sent right after number 9 and must run between 9 and 10, not ahead of the
    // calls still queued.
    if (n == 9) answers.push_back(testing::send(dispatcher, app, "inline_command"));
  }
  // Waiting for every answer first means that all bodies have finished, so the vectors and the set
  // can be read below without the lock.
  for (auto& a : answers) ASSERT_TRUE(a.get().ok);
  std::vector<int> expected;
  for (int n = 0; n < 20; ++n) {
    expected.push_back(n);
    if (n == 9) expected.push_back(-1);
  }
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  // One thread for all 21 calls, the inline one included, and it is not the thread that sent them.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(DispatcherTest, AsynchronousCommandsRunConcurrentlyAndDecodeOnTheirThread) {
  std::atomic<int> waiting{0};
  std::promise<void> release;
  // Shared because both slow bodies wait for the same release; a plain future can be waited on
  // through one object only.
  std::shared_future<void> released = release.get_future().share();
  auto table = CommandTable::unchecked();
  table.add_async("slow_command", handler([&] {
                    ++waiting;
                    released.wait();
                    return success();
                  }));
  table.add_async("blocking_command", handler([](int n) { return n; }, arg<int>("n")), Pool::Blocking);
  table.add_sync("quick_command", handler([] { return 1; }));
  // The first option gives two async workers, just as many as the slow calls sent below.
  Dispatcher dispatcher(std::move(table), framework::AsyncRuntime::Options{2, 8});

  auto first = testing::send(dispatcher, app, "slow_command");
  auto second = testing::send(dispatcher, app, "slow_command");
  // Two slow tasks hold both workers; blocking-pool and synchronous commands still answer.
  EXPECT_EQ(call(dispatcher, app, "quick_command").value, 1);
  EXPECT_EQ(call(dispatcher, app, "blocking_command", {{"n", 5}}).value, 5);
  // A malformed async call is accepted at once and rejected later by its task.
  auto start = std::chrono::steady_clock::now();
  // Sending has to return quickly even though "five" can't be decoded: the error comes through the
  // future and is not raised at the caller.
  auto bad = testing::send(dispatcher, app, "blocking_command", {{"n", "five"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(bad.get().error().rfind("invalid args `n` for command `blocking_command`", 0), 0u);

  // Polls for at most 200 times 5 ms, about a second, because the tasks start at a time of their
  // own. The check has to come before the release: run one after the other, the tasks would leave
  // the count at 1 while the first one waits.
  for (int i = 0; i < 200 && waiting < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(waiting, 2) << "both async tasks should run at the same time";
  // Has to precede the get() calls, which would otherwise wait for bodies that are themselves
  // waiting.
  release.set_value();
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
}

// Commands that wait on something slow can be moved off the shared synchronous queue with
// Pool::Blocking. In exchange they lose their place in its order, as quick_command shows by
// answering before the two sent ahead of it.
TEST_F(DispatcherTest, WaitingSynchronousCommandsOnTheBlockingPoolHoldUpNoOther) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto table = CommandTable::unchecked();
  table.add_sync("device_command", handler([&] {
                   released.wait();
                   return 1;
                 }),
                 Pool::Blocking);
  table.add_inline("device_inline", handler([&] {
                     released.wait();
                     return 2;
                   }),
                   Pool::Blocking);
  table.add_sync("quick_command", handler([] { return 3; }));
  Dispatcher dispatcher(std::move(table));
  auto first = testing::send(dispatcher, app, "device_command");
  auto second = testing::send(dispatcher, app, "device_inline");
  EXPECT_EQ(call(dispatcher, app, "quick_command").value, 3);
  // A zero timeout only looks at the state: the first command must still be waiting, or the quick
  // answer would prove nothing.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(first.get().value, 1);
  EXPECT_EQ(second.get().value, 2);
}

// A table made by the plain constructor checks each name and kind against the fixed list, unlike
// the unchecked ones used above.
TEST(CommandTableTest, RejectsNamesKindsAndDuplicatesOutsideTheFixedList) {
  CommandTable table;
  auto noop = handler([] { return success(); });
  EXPECT_THROW(table.add_sync("not_a_real_command", noop), std::logic_error);
  EXPECT_THROW(table.add_async("import_progress", noop), std::logic_error);  // it is synchronous
  // Succeeds only if the refused attempt with the wrong kind left nothing behind, since a name
  // already in the table is refused, as the next line shows.
  EXPECT_NO_THROW(table.add_sync("import_progress", noop));
  EXPECT_THROW(table.add_sync("import_progress", noop), std::logic_error);
  // Of the four attempts only the accepted one counts; a refused one must not change the table.
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace lumora::shell
