// The bridge's own cost: 100,000 no-op commands through the dispatcher and the JSON binding, each
// awaited as the page awaits it, against the same binding called directly on this thread (no queue,
// no thread hop). Reported per call, with the ratio of the two.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "framework/headless_runtime.h"
#include "shell/dispatcher.h"

namespace {

using namespace lumora;

// Number of calls in one measurement and also the divisor for the time per call.
constexpr int kCalls = 100000;

// The result depends on all three arguments. For the values in args() it is 3 + 1 + 1 = 5.
Result<std::int64_t> noop_command(const std::vector<std::int64_t>& asset_ids,
                                  std::optional<std::string> folder_path, bool include_subfolders) {
  return static_cast<std::int64_t>(asset_ids.size()) + (folder_path ? 1 : 0) + include_subfolders;
}

// The same handler is registered for either kind, so the two measurements differ only in the way
// the dispatcher runs it.
shell::CommandTable table(shell::CommandKind kind) {
  auto t = shell::CommandTable::unchecked();
  auto h = shell::handler(&noop_command, shell::arg<std::vector<std::int64_t>>("assetIds"),
                          shell::arg<std::optional<std::string>>("folderPath"),
                          shell::arg<bool>("includeSubfolders"));
  if (kind == shell::CommandKind::Async) {
    t.add_async("noop_command", h);
  } else {
    t.add_sync("noop_command", h);
  }
  return t;
}

// The JSON is built once on first use. Each call still copies it into its invocation, in the
// dispatched and the direct loop alike.
const Json& args() {
  static const Json a = {
      {"assetIds", {1, 2, 3}}, {"folderPath", "/media/Fotos"}, {"includeSubfolders", true}};
  return a;
}

double per_call_ns(shell::CommandKind kind) {
  framework::HeadlessRuntime app({"/tmp", "/tmp", "/tmp", ""});
  shell::Dispatcher dispatcher(table(kind));
  std::atomic<int> answered{0};
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    // The callback refers to the local counter, which works because the loop waits for the answer
    // before it goes on or the function returns.
    dispatcher.invoke_handler_entry(app, {"noop_command", args(), "main"}, [&](bool ok, Json) {
      if (!ok) std::abort();
      // The release pairs with the acquire in the waiting loop. Call 0 raises the counter from 0
      // to 1, and the loop waits as long as the counter is at most i.
      answered.fetch_add(1, std::memory_order_release);
      answered.notify_one();
    });
    // Await the answer before the next call, as the page does.
    while (answered.load(std::memory_order_acquire) <= i) answered.wait(i, std::memory_order_acquire);
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / kCalls;
}

double direct_ns() {
  framework::HeadlessRuntime app({"/tmp", "/tmp", "/tmp", ""});
  auto t = table(shell::CommandKind::Sync);
  // The pointer refers to an entry of `t`, so the table has to outlive the loop.
  const shell::Command* command = t.find("noop_command");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    runtime::Invocation invocation{"noop_command", args(), "main"};
    shell::run_command(*command, app, invocation, [](bool ok, Json value) {
      if (!ok) std::abort();
      // Keeps the compiler from dropping the unused answer and the work behind it.
      benchmark::DoNotOptimize(value);
    });
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / kCalls;
}

// The useful results are the counters. The time the library reports covers both measurements
// together, including their setup.
void BM_Dispatch(benchmark::State& state) {
  auto kind = static_cast<shell::CommandKind>(state.range(0));
  for (auto _ : state) {
    double through_dispatcher = per_call_ns(kind);
    double direct = direct_ns();
    state.counters["ns_per_call"] = through_dispatcher;
    state.counters["direct_ns_per_call"] = direct;
    state.counters["ratio"] = through_dispatcher / direct;
  }
}
// One iteration is enough, since each already makes 100,000 calls on both routes. The command kind
// travels as an integer argument and is cast back in BM_Dispatch.
BENCHMARK(BM_Dispatch)
    ->Arg(static_cast<int>(shell::CommandKind::Sync))
    ->Arg(static_cast<int>(shell::CommandKind::Async))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
