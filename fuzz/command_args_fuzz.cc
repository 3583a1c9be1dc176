// The binding of a command's arguments, as the dispatcher runs a call the page sent: the message is
// decoded, then each command below binds its parameters (the kinds of parameter the real commands
// have) in order and answers exactly once, with the values or the first argument's error.
#include <cmath>
#include <cstring>
#include <optional>

#include "framework/bridge_message.h"
#include "framework/headless_runtime.h"
#include "fuzz.h"
#include "import/relink.h"
#include "shell/command.h"
#include "shell/dispatcher.h"

namespace lumora::fuzz {
namespace {

using shell::arg;
using shell::handler;

Json echo(auto&&... values) {
  Json out = Json::array();
  (out.push_back(shell::to_answer_value(values)), ...);
  return out;
}

// One command per integer kind, binding its one argument `v`.
template <class T>
void add_integer(shell::CommandTable& table, const char* name) {
  table.add_sync(name, handler([](T v) { return echo(v); }, arg<T>("v")));
}

// The integer kinds by command name, with their bounds.
struct IntegerKind {
  const char* name;
  __int128 min;
  __int128 max;
};
template <class T>
constexpr IntegerKind kind(const char* name) {
  return {name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
}
constexpr IntegerKind kIntegerKinds[] = {kind<std::uint8_t>("u8"),   kind<std::uint16_t>("u16"),
                                         kind<std::uint32_t>("u32"), kind<std::uint64_t>("u64"),
                                         kind<std::int8_t>("i8"),    kind<std::int16_t>("i16"),
                                         kind<std::int32_t>("i32"),  kind<std::int64_t>("i64")};

// The integer a JSON number stands for: any integer, or a whole double within the range in which
// doubles are exact.
std::optional<__int128> integer_of(const Json& v) {
  if (v.is_number_unsigned()) return static_cast<__int128>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<__int128>(v.get<std::int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) <= 9007199254740992.0)
      return static_cast<__int128>(d);
  }
  return std::nullopt;
}

shell::CommandTable make_table() {
  auto table = shell::CommandTable::unchecked();
  table.add_sync(
      "page", handler([](std::int64_t offset, std::int64_t limit, std::optional<std::string> sort,
                         std::optional<bool> descending) { return echo(offset, limit, sort, descending); },
                      arg<std::int64_t>("offset"), arg<std::int64_t>("limit"),
                      arg<std::optional<std::string>>("sortOrder"), arg<std::optional<bool>>("descending")));
  table.add_sync(
      "ids", handler([](std::vector<std::int64_t> ids, std::uint32_t rating) { return echo(ids, rating); },
                     arg<std::vector<std::int64_t>>("assetIds"), arg<std::uint32_t>("rating")));
  table.add_sync(
      "place",
      handler([](double lat, double lon,
                 std::optional<std::vector<std::string>> names) { return echo(lat, lon, names); },
              arg<double>("lat"), arg<double>("lon"), arg<std::optional<std::vector<std::string>>>("names")));
  table.add_sync("nested", handler([](std::vector<std::vector<std::uint8_t>> rows, Json extra,
                                      std::string label) { return echo(rows, extra, label); },
                                   arg<std::vector<std::vector<std::uint8_t>>>("rows"), arg<Json>("extra"),
                                   arg<std::string>("label")));
  table.add_sync("plan",
                 handler([](import::relink::Plan plan) { return plan; }, arg<import::relink::Plan>("plan")));
  table.add_sync("window",
                 handler([](const std::string& label, std::int16_t small) { return echo(label, small); },
                         shell::window(), arg<std::int16_t>("small")));
  add_integer<std::uint8_t>(table, "u8");
  add_integer<std::uint16_t>(table, "u16");
  add_integer<std::uint32_t>(table, "u32");
  add_integer<std::uint64_t>(table, "u64");
  add_integer<std::int8_t>(table, "i8");
  add_integer<std::int16_t>(table, "i16");
  add_integer<std::int32_t>(table, "i32");
  add_integer<std::int64_t>(table, "i64");
  return table;
}

struct Fixture {
  framework::HeadlessRuntime runtime{runtime::AppPaths{}, framework::HeadlessRuntime::MainThread::Inline};
  shell::CommandTable table = make_table();
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

}  // namespace

void setup() { (void)fixture(); }

// A call in numbers: which call, then each number as its kind and eight bytes.
std::string numbers_seed(char call, char kind, std::uint64_t value) {
  std::string out{call, kind};
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out + out.substr(1);
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  // Every integer kind at both ends of its range and one step beyond, as JSON text and as numbers.
  for (const auto& k : kIntegerKinds) {
    for (__int128 v : {k.min - 1, k.min, k.max, k.max + 1}) {
      if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::uint64_t>::max())
        continue;
      std::string digits = v < 0 ? std::to_string(static_cast<std::int64_t>(v))
                                 : std::to_string(static_cast<std::uint64_t>(v));
      out.push_back(std::string(R"({"kind":"invoke","cmd":")") + k.name + R"(","args":{"v":)" + digits +
                    "}}");
      out.push_back(std::string(R"({"kind":"invoke","cmd":")") + k.name + R"(","args":{"v":)" + digits +
                    ".0}}");
      char call = static_cast<char>(3 + (&k - kIntegerKinds));
      out.push_back(numbers_seed(call, v < 0 ? 1 : 0, static_cast<std::uint64_t>(v)));
    }
  }
  std::vector<std::string> fixed = {
      numbers_seed(0, 0, 4294967295u),
      numbers_seed(1, 1, 32767),
      numbers_seed(2, 1, static_cast<std::uint64_t>(-5)),
      numbers_seed(0, 2, 0x41efffffffe00000u),  // 4294967295.0
      R"({"kind":"invoke","cmd":"page","args":{"offset":0,"limit":200,"sortOrder":"name"}})",
      R"({"kind":"invoke","cmd":"page","args":{"offset":1e3,"limit":-1,"descending":null}})",
      R"({"kind":"invoke","cmd":"ids","args":{"assetIds":[1,2,9007199254740992,-4],"rating":5}})",
      R"({"kind":"invoke","cmd":"ids","args":{"assetIds":[1.5],"rating":4294967296}})",
      R"({"kind":"invoke","cmd":"place","args":{"lat":52.5,"lon":13.4,"names":["Berlin","Köln"]}})",
      R"({"kind":"invoke","cmd":"nested","args":{"rows":[[0,255],[256]],"extra":{"a":[]},"label":"x"}})",
      R"({"kind":"invoke","cmd":"plan","args":{"plan":{"database":"/d","catalog_id":"c","folder":"/f","search_folder":"/s","missing":1,"ambiguous":0,"not_found":0,"unavailable":0,"unreadable_entries":0,"matches":[{"asset_id":1,"old_path":"/f/a","new_path":"/s/a","file_size":3}]}}})",
      R"({"kind":"invoke","cmd":"plan","args":{"plan":["/d","c","/f","/s",1,0,0,0,0,[[1,"/f/a","/s/a",3]]]}})",
      R"({"kind":"invoke","cmd":"ids","args":{"assetIds":[],"rating":4294967295}})",
      R"({"kind":"invoke","cmd":"window","args":{"small":-32768}})",
      R"({"kind":"invoke","cmd":"window","args":{"small":32767.0}})",
      R"({"kind":"invoke","cmd":"page","bytes":true,"args":{}})",
  };
  out.insert(out.end(), fixed.begin(), fixed.end());
  return out;
}

}  // namespace lumora::fuzz

namespace lumora::fuzz {
namespace {

// Numbers are hard to reach by changing decimal text: an input that is not a message gives its
// first bytes as the numbers of a call, each read as an integer of either sign or a double.
Json number_from(const std::uint8_t* bytes) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes + 1, sizeof bits);
  switch (bytes[0] % 3) {
    case 0:
      return Json(bits);
    case 1:
      return Json(static_cast<std::int64_t>(bits));
    default: {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
  }
}

runtime::Invocation numbers_call(const std::uint8_t* data, std::size_t size) {
  static const char* const kCalls[][2] = {
      {"ids", "rating"}, {"window", "small"}, {"page", "offset"}, {"u8", "v"},  {"u16", "v"}, {"u32", "v"},
      {"u64", "v"},      {"i8", "v"},         {"i16", "v"},       {"i32", "v"}, {"i64", "v"}};
  runtime::Invocation invocation;
  const auto& call = kCalls[data[0] % std::size(kCalls)];
  invocation.command = call[0];
  invocation.window_label = "main";
  invocation.args = Json::object();
  invocation.args[call[1]] = number_from(data + 1);
  if (size >= 20) invocation.args["limit"] = number_from(data + 10);
  invocation.args["assetIds"] = Json::array();
  return invocation;
}

}  // namespace
}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  runtime::Invocation invocation;
  if (size >= 11 && data[0] != '{') {
    invocation = fuzz::numbers_call(data, size);
  } else {
    auto parsed = framework::parse_bridge_message(fuzz::text_of(data, size));
    if (!parsed || parsed->kind != "invoke") return 0;
    try {
      invocation = framework::take_invocation(*parsed, "main");
    } catch (const std::exception&) {
      return 0;  // the window's handler answers a malformed message with the exception's text
    }
  }
  auto& f = fuzz::fixture();
  const shell::Command* command = f.table.find(invocation.command);
  if (!command) return 0;
  const fuzz::IntegerKind* integer = nullptr;
  for (const auto& k : fuzz::kIntegerKinds)
    if (invocation.command == k.name) integer = &k;
  int answers = 0;
  shell::run_command(*command, f.runtime, invocation, [&](bool ok, Json value) {
    ++answers;
    // An integer is bound exactly when the number sent is one within the kind's range.
    if (integer) {
      auto sent = invocation.args.is_object() && invocation.args.contains("v")
                      ? fuzz::integer_of(invocation.args["v"])
                      : std::nullopt;
      bool fits = sent && *sent >= integer->min && *sent <= integer->max;
      if (ok != fits) fuzz::fail(fits ? "an integer in range refused" : "an integer out of range bound");
      if (ok && fuzz::integer_of(value[0]) != sent) fuzz::fail("an integer bound to another value");
    }
    if (!ok) {
      if (!value.is_string() || value.get<std::string>().empty()) fuzz::fail("an error without its text");
      return;
    }
    // A number that was bound is the number the page sent.
    if (invocation.command == "ids" && value[1] != invocation.args["rating"])
      fuzz::fail("a rating bound wrongly");
    if (invocation.command == "window" && value[1] != invocation.args["small"])
      fuzz::fail("a number bound wrongly");
  });
  if (answers != 1) fuzz::fail("a call not answered exactly once");
  return 0;
}
