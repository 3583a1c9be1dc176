// The similar-image search over 100,000 and 1,000,000 analysed images, through the real command table
// (the pooled read connection, one statement over every analysis row, the scoring, the records of the
// hits), beside a plain C++ loop that holds the same signatures decoded in memory and computes the same
// distances and order. The hit lists are compared, not assumed. Usage: bench_similar [SIZE ...]
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "shell/command.h"
#include "shell/dispatcher.h"

namespace {

using namespace lumora;

// Keeps the fastest of the runs, which filters out disturbance by other processes. The work is
// repeated in full each time, so whatever it assigns outside holds the last run's result.
double best_ms(const std::function<void()>& work, int runs = 5) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// One image's signature as the plain loop keeps it: 128 + 256 bits and 64 colour bytes.
struct Signature {
  // Word 0 holds the first eight bytes of the hash text, with its top byte first.
  std::uint64_t visual[2];
  std::uint64_t perceptual[4];
  std::uint8_t colour[64];
};

// Two lowercase digits per byte, high half first: 0x3f gives "3f".
std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Random signatures, with every 3,000th a near copy of the first (a few bits and colour steps off).
std::vector<Signature> make_signatures(int n) {
  // The fixed seed gives the same signatures on each run with the same size.
  std::mt19937_64 random(42);
  std::vector<Signature> out(static_cast<std::size_t>(n));
  for (auto& s : out) {
    for (auto& w : s.visual) w = random();
    for (auto& w : s.perceptual) w = random();
    for (auto& b : s.colour) b = static_cast<std::uint8_t>(random());
  }
  // 100,000 images get 33 near copies (3,000 to 99,000) and 1,000,000 get 333, both below the
  // limit of 1000 used in the search.
  for (int i = 3000; i < n; i += 3000) {
    Signature& s = out[static_cast<std::size_t>(i)];
    s = out[0];
    // The mask has five bits set, so at most 5 visual bits flip; the next one allows at most 10
    // perceptual bits.
    s.visual[0] ^= random() & 0x0101010101ull;
    s.perceptual[1] ^= random() & 0x0303030303ull;
    // Ten bytes change (0, 7, up to 63), each by 1 or 3, so the colour difference stays between 10
    // and 30, far inside the search's bound of 364.
    for (int b = 0; b < 64; b += 7) s.colour[b] = static_cast<std::uint8_t>(s.colour[b] ^ 3);
  }
  return out;
}

std::string visual_text(const Signature& s) {
  std::uint8_t bytes[16];
  // Byte 0 comes from a shift of 56, byte 7 from a shift of 0, and byte 8 starts over at the top
  // of the second word.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(s.visual[i / 8] >> (56 - 8 * (i % 8)));
  return hex(bytes, 16);
}
std::string perceptual_text(const Signature& s) {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i)
    bytes[i] = static_cast<std::uint8_t>(s.perceptual[i / 8] >> (56 - 8 * (i % 8)));
  return hex(bytes, 32);
}

void write_catalog(const std::string& path, const std::vector<Signature>& signatures) {
  // The log and shared-memory files go too, since a leftover write-ahead log must not be paired
  // with a new database.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  if (auto made = ensure_catalog_schema(path); !made) throw Error(made.error_message());
  auto db = std::move(open_database(path)).value();
  // One transaction around all inserts spares a commit per row.
  db::Transaction tx(db);
  db::Statement asset(
      db,
      "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
      "VALUES(?1, ?2, ?3, 'jpg', 1, 0, 0)");
  db::Statement analysis(
      db,
      "INSERT INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, "
      "visual_hash_version, visual_hash_indexed_at, updated_at) VALUES(?1, ?2, ?3, ?4, 2, 1, 1)");
  // All items first, then their analyses, as the import and the backfill after it write them.
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    // Ids start at 1, so the signature at index i belongs to asset i + 1. The plain search and the
    // reference asset rely on this.
    const auto id = static_cast<std::int64_t>(i + 1);
    const std::string name = "IMG_" + std::to_string(id) + ".jpg";
    asset.bind_all(id, "/bilder/" + name, name);
    asset.run();
    // A statement that has run must be reset before it can take the next row's values.
    asset.reset();
  }
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    analysis.bind_all(static_cast<std::int64_t>(i + 1), visual_text(signatures[i]),
                      perceptual_text(signatures[i]), hex(signatures[i].colour, 64));
    analysis.run();
    analysis.reset();
  }
  tx.commit();
  // Moves the log's contents into the main file and empties the log, so the timed searches don't
  // have to read through it. This has to follow the commit.
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The plain loop: the same rules on decoded signatures, the same order.
std::vector<std::pair<std::int64_t, std::uint32_t>> plain_search(const std::vector<Signature>& all,
                                                                 std::size_t ref, std::uint32_t m,
                                                                 std::size_t limit) {
  const Signature& r = all[ref];
  std::vector<std::pair<std::int64_t, std::uint32_t>> hits;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The reference would otherwise match itself with distance 0.
    if (i == ref) continue;
    const Signature& c = all[i];
    // The XOR leaves a 1 for each differing bit, so the popcounts add up to the Hamming distance.
    std::uint32_t v = static_cast<std::uint32_t>(std::popcount(r.visual[0] ^ c.visual[0]) +
                                                 std::popcount(r.visual[1] ^ c.visual[1]));
    std::uint32_t p = 0, col = 0;
    for (int k = 0; k < 4; ++k)
      p += static_cast<std::uint32_t>(std::popcount(r.perceptual[k] ^ c.perceptual[k]));
    for (int k = 0; k < 64; ++k)
      col += static_cast<std::uint32_t>(std::abs(int(r.colour[k]) - int(c.colour[k])));
    // Two of the three measures have to agree. With m = 26 the bounds are v <= 26, p <= 60 and
    // colour <= 364, and v may reach 32 when p alone supports it. For v = 30, p = 50 and colour
    // 900, just the last pair passes.
    bool hit =
        (v <= m && col <= 14 * m) || (p <= 2 * m + 8 && col <= 14 * m) || (v <= m + 6 && p <= 2 * m + 8);
    // Visual bits weigh three times as much as perceptual ones, and the colour sum is divided by
    // 16, rounding down: v = 30, p = 50 and colour 900 give 90 + 50 + 56 = 196.
    if (hit) hits.emplace_back(static_cast<std::int64_t>(i + 1), 3 * v + p + col / 16);
  }
  // Equal distances are ordered by id, which leaves a single possible order; the
  // element-by-element comparison in main depends on that.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  // Cut after sorting, so the closest hits are the ones kept.
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  std::printf("%-10s %12s %12s %8s %6s\n", "images", "command ms", "plain ms", "ratio", "hits");
  for (int n : sizes) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("lumora-bench-similar-" + std::to_string(n) + ".sqlite3"))
            .string();
    auto signatures = make_signatures(n);
    write_catalog(path, signatures);

    // The runtime, dispatcher and state are built anew for each size, so the state points at the
    // database just written.
    framework::HeadlessRuntime app({"/tmp", "/tmp", "/tmp", ""});
    shell::Dispatcher dispatcher(shell::build_command_table());
    auto state = std::make_shared<CatalogState>();
    state->db_path = path;
    app.manage<CatalogState>(state);
    // Waits on the future until the handler has answered, so the measured time spans the whole
    // round trip and the captured locals outlive the callback's use of them.
    auto call = [&] {
      std::promise<std::pair<bool, Json>> answer;
      auto future = answer.get_future();
      // These values must match the plain_search call below: asset 1 is index 0, followed by the
      // same distance 26 and limit 1000.
      dispatcher.invoke_handler_entry(
          app, {"find_similar_assets", Json{{"assetId", 1}, {"maxDistance", 26}, {"limit", 1000}}, "main"},
          [&](bool ok, Json value) {
            answer.set_value({ok, std::move(value)});
          });
      auto [ok, value] = future.get();
      if (!ok) throw Error(value.dump());
      return value;
    };
    Json answer;
    double command_ms = best_ms([&] { answer = call(); });
    std::vector<std::pair<std::int64_t, std::uint32_t>> plain;
    double plain_ms = best_ms([&] { plain = plain_search(signatures, 0, 26, 1000); });
    std::vector<std::pair<std::int64_t, std::uint32_t>> got;
    // Reduces the returned records to id and distance in the order received, so a difference in
    // ranking counts as a mismatch too.
    for (const auto& h : answer)
      got.emplace_back(h["asset"]["id"].get<std::int64_t>(), h["distance"].get<std::uint32_t>());
    if (got != plain) {
      std::fprintf(stderr, "the hit lists differ at %d images (%zu against %zu)\n", n, got.size(),
                   plain.size());
      return 1;
    }
    // A ratio above 1 means that the command took longer than the loop in memory.
    std::printf("%-10d %12.1f %12.1f %8.2f %6zu\n", n, command_ms, plain_ms, command_ms / plain_ms,
                got.size());
    // Setting the variable to any value, even an empty one, keeps the database. The next run of
    // the same size still replaces it.
    if (!std::getenv("LUMORA_BENCH_KEEP"))
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
  return 0;
}
