// The real command table against the fixed list of command names.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "dispatch_support.h"
#include "shell/command_list.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

// The totals pin the list: 128 synchronous, 78 asynchronous and 8 inline entries add up to the 214
// distinct names. Adding or removing a command, or changing its kind, means changing these numbers
// too.
TEST(CommandListTest, HoldsEveryNameOnceWithItsKind) {
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  for (const auto& entry : all_command_names()) {
    // insert().second is false when the name is already in the set, so a duplicate is reported by
    // name and not only as a wrong total.
    EXPECT_TRUE(names.insert(entry.name).second) << "twice: " << entry.name;
    // The routing test below cuts names to nine characters to get a near miss, which only shortens
    // a name of at least ten.
    EXPECT_GE(entry.name.size(), 10u) << entry.name;
    EXPECT_LE(entry.name.size(), 32u) << entry.name;
    for (char c : entry.name)
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << entry.name;
    ++kinds[entry.kind];
  }
  // Three beyond the original vocabulary: installed_open_with_apps, unnamed_place_status and
  // cancel_catalog_operation.
  EXPECT_EQ(names.size(), 214u);
  EXPECT_EQ(kinds[CommandKind::Sync], 128);
  EXPECT_EQ(kinds[CommandKind::Async], 78);
  EXPECT_EQ(kinds[CommandKind::Inline], 8);
}

TEST(CommandListTest, RegisteredCommandsMatchTheListAndTheRestAreNotFound) {
  CommandTable table = build_command_table();  // throws on a name or kind outside the list
  for (const auto& name : table.names()) {
    const CommandName* listed = find_command_name(name);
    // Has to stop the test here, because the next line dereferences the entry.
    ASSERT_NE(listed, nullptr) << name;
    EXPECT_EQ(table.find(name)->kind, listed->kind) << name;
  }
  std::printf("[ info ] %zu of %zu commands registered\n", table.size(), all_command_names().size());

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app(lumora::testing::paths_in(dir.path().string()));
  Dispatcher dispatcher(std::move(table));
  for (const auto& entry : all_command_names()) {
    // The table was moved into the dispatcher above, so registration is looked up through the
    // dispatcher's own table.
    if (dispatcher.table().find(entry.name)) continue;
    auto answer = lumora::testing::call(dispatcher, app, std::string(entry.name));
    EXPECT_EQ(answer.error(), "Command " + std::string(entry.name) + " not found");
  }
}

// Every one of the names routes to its own handler, and near misses of each route nowhere.
TEST(CommandListTest, EachNameReachesItsOwnHandler) {
  auto table = CommandTable::unchecked();
  for (const auto& entry : all_command_names()) {
    std::string name(entry.name);
    // Each body returns its own name, captured by value because the loop's string is gone by the
    // time of the call. A name routed to the wrong handler then shows as a different answer.
    auto body = handler([name] { return name; });
    switch (entry.kind) {
      case CommandKind::Sync:
        table.add_sync(name, body);
        break;
      case CommandKind::Inline:
        table.add_inline(name, body);
        break;
      case CommandKind::Async:
        table.add_async(name, body);
        break;
    }
  }
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app(lumora::testing::paths_in(dir.path().string()));
  Dispatcher dispatcher(std::move(table));
  for (const auto& entry : all_command_names()) {
    std::string name(entry.name);
    EXPECT_EQ(lumora::testing::call(dispatcher, app, name).value, name);
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    for (const std::string& miss : {upper, name + " ", name.substr(0, 9), name.substr(0, name.size() - 1)}) {
      // A shortened name can itself be a listed command, and then it is no miss.
      if (find_command_name(miss)) continue;
      EXPECT_EQ(lumora::testing::call(dispatcher, app, miss).error(), "Command " + miss + " not found");
    }
  }
}

}  // namespace
}  // namespace lumora::shell
