/*
 * Fills in missing addresses of catalogued assets by sending their coordinates to a reverse
 * geocoder, one after the other in a background job. start_location_address_backfill claims the
 * progress record and spawns the job, run_backfill does the lookups and updates, and
 * run_location_address_backfill turns a failure into a closing message. Progress and the cancel
 * flag live in CatalogState, which the job keeps alive through its shared pointer; the Runtime is
 * captured by reference and must outlive the job. The counts at the end build on the same SQL
 * condition as the job.
 */
#include "browse/address_backfill.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "platform/background_jobs.h"
#include "platform/reverse_geocoding.h"
#include "runtime/runtime.h"

namespace lumora::browse {
namespace {

constexpr const char* kEvent = "location-progress";
constexpr const char* kBackfillUserAgent =
    "Lumora/9.1 (local photo catalog; user-requested address backfill)";
constexpr std::chrono::milliseconds kBackfillTimeout{20000};

// Shared by the job and both counts, so they agree on what is missing. COALESCE is needed because
// a comparison with NULL is not true in SQL, and rows that never had an address would drop out.
constexpr const char* kMissingCondition =
    "trash_original_path IS NULL AND gps_latitude IS NOT NULL AND gps_longitude IS NOT NULL AND "
    "trim(COALESCE(location_address, '')) = ''";

struct Image {
  std::int64_t id;
  std::string filename;
  double latitude;
  double longitude;
};

void emit(runtime::Runtime& app, const ImportProgress& snapshot) { app.emit(kEvent, Json(snapshot)); }

std::string count_text(std::uint64_t n) { return std::to_string(n); }

// The display name of the reverse answer, trimmed and capped; nothing when the answer has none.
std::optional<std::string> display_address(const Json& answer) {
  // The answer comes from a service, so its shape is tested at each step; get_ref would throw on a
  // name that is not a string. A name of nothing but white space counts as none.
  if (!answer.is_object()) return std::nullopt;
  auto name = answer.find("display_name");
  if (name == answer.end() || !name->is_string()) return std::nullopt;
  std::string_view trimmed = trim_unicode(name->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(utf8_prefix(trimmed, kMaxStoredAddressBytes));
}

// What one lookup gave: an address or none; `asked` is false when the job was cancelled while it
// waited for the gate.
struct Lookup {
  bool asked = false;
  std::optional<std::string> address;
};

// One lookup of a position. A refusal (HTTP 429) and the pause the service asked for say nothing
// about the place: the job waits until the gate lets requests through again and asks once more. The
// pause after a failed connection is a failure like the connection itself, so a run without network
// ends soon, and the place pane can say why.
Lookup look_up(const Image& image, const std::atomic<bool>& cancel) {
  for (;;) {
    // Built anew in each round, so a base address changed during a pause applies to the repeated
    // request.
    std::string url = platform::reverse_geocoding_url(platform::geocoder_settings().base_url, image.latitude,
                                                      image.longitude, 18);
    platform::GeocoderReply reply = platform::geocoder_get(url, kBackfillUserAgent, kBackfillTimeout);
    if (reply.status == platform::GeocoderStatus::Answer) return {true, display_address(reply.answer)};
    bool service_pause = reply.status == platform::GeocoderStatus::RateLimited ||
                         (reply.status == platform::GeocoderStatus::Paused && reply.paused_by_service);
    // Any other failure counts as asked without a result. run_backfill caches that, so later
    // images in the same cell are not requested again in this run.
    if (!service_pause) return {true, {}};
    // Sleeps at most 100 ms at a time, so a cancel is noticed soon even in a long pause.
    while (auto left = platform::geocoder_pause_remaining()) {
      if (cancel.load()) return {};
      std::this_thread::sleep_for(std::min(*left, std::chrono::milliseconds(100)));
    }
    // Needed for a pause that ends during the last sleep or is already over, when the loop above
    // does not look at the flag again.
    if (cancel.load()) return {};
  }
}

Status run_backfill(runtime::Runtime& app, CatalogState& state, const std::string& db_path) {
  JobProgress& progress = state.location_progress;
  const std::atomic<bool>& cancel = state.location_cancel;
  auto opened = open_database(db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  return catch_result([&]() -> Status {
    std::vector<Image> images;
    {
      // The list is read completely and the statement closed before the first lookup, so no query
      // stays open during the network waits and the updates.
      db::Statement s(db, std::string("SELECT id, filename, gps_latitude, gps_longitude FROM assets WHERE ") +
                              kMissingCondition + " ORDER BY id");
      while (s.step()) images.push_back({s.int64(0), s.text(1), s.real(2), s.real(3)});
    }
    const std::uint64_t n = images.size();
    emit(app, progress.update([&](ImportProgress& p) {
      p.discovered = n;
      p.processed = p.imported = p.skipped = p.failed = 0;
      p.message = "Ermittle Adressen aus Koordinaten – 0 von " + count_text(n);
    }));

    // Keyed by coordinate cell, so neighbouring images share one request. An empty optional is an
    // entry too: it means asked without result, unlike a cell that is not in the map.
    std::map<std::pair<std::int64_t, std::int64_t>, std::optional<std::string>> cache;
    // Repeats the test for a missing address because the list may be old by now. An address stored
    // in the meantime is kept, and changes() then reports 0.
    db::Statement update(db,
                         "UPDATE assets SET location_address=?1 WHERE id=?2 AND "
                         "trim(COALESCE(location_address, '')) = ''");
    // Counting from 1 makes i both the number shown and the number processed.
    for (std::uint64_t i = 1; i <= n; ++i) {
      if (cancel.load()) break;
      const Image& image = images[i - 1];
      progress.update([&](ImportProgress& p) {
        p.current_asset_id = image.id;
        p.current_file = image.filename;
        p.message =
            "Ermittle Adressen aus Koordinaten – " + count_text(i) + " von " + count_text(p.discovered);
      });
      auto lat = platform::coordinate_cell_key(image.latitude),
           lon = platform::coordinate_cell_key(image.longitude);
      std::optional<std::string> address;
      // An image whose coordinates give no cell key is not looked up and ends up among the failed.
      if (lat && lon) {
        auto cell = std::make_pair(*lat, *lon);
        auto cached = cache.find(cell);
        if (cached != cache.end()) {
          address = cached->second;
        } else if (Lookup outcome = look_up(image, cancel); outcome.asked) {
          address = outcome.address;
          // Reached only after a real request; a lookup given up by a cancel must not mark the
          // cell as having no address.
          cache.emplace(cell, outcome.address);
        }
      }
      bool stored = false;
      if (address) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        update.reset();
        update.bind(1, *address).bind(2, image.id);
        update.run();
        stored = db.changes() > 0;
      }
      auto snapshot = progress.update([&](ImportProgress& p) {
        p.processed = i;
        // One of the two counters rises for each image, so imported plus failed equals processed.
        if (stored) {
          ++p.imported;
        } else {
          ++p.failed;
        }
      });
      // With 12 images, events go out after 5 and 10; the closing event covers the last two.
      if (i % 5 == 0) emit(app, snapshot);
    }
    // Read once, so the flag and the message agree even if a cancel arrives in between.
    bool cancelled = cancel.load();
    emit(app, progress.update([&](ImportProgress& p) {
      p.running = false;
      p.current_file.reset();
      p.current_asset_id.reset();
      p.cancelled = cancelled;
      p.message = cancelled
                      ? "Adressabgleich abgebrochen: " + count_text(p.imported) + " Adressen gespeichert"
                      : "Präziser Adressabgleich fertig: " + count_text(p.imported) + " Adressen ergänzt, " +
                            count_text(p.failed) + " ohne Ergebnis";
    }));
    return success();
  });
}

}  // namespace

Status run_location_address_backfill(runtime::Runtime& app, CatalogState& state, const std::string& db_path) {
  Status outcome = run_backfill(app, state, db_path);
  if (!outcome) {
    // run_backfill clears running only at its regular end. Without this, an error such as a
    // database that does not open would leave the job shown as running. The counters keep the
    // values reached.
    emit(app, state.location_progress.update([&](ImportProgress& p) {
      p.running = false;
      p.message = "Adressabgleich fehlgeschlagen: " + outcome.error_message();
    }));
  }
  return outcome;
}

Status start_location_address_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state) {
  // Must come before the cancel flag is cleared: a refused second start would otherwise undo a
  // cancel meant for the running job.
  if (!state->location_progress.start("Adressabgleich wird vorbereitet …"))
    return Error("Der Adressabgleich läuft bereits");
  state->location_cancel.store(false);
  // A start is the user asking now: an earlier failed connection no longer holds the requests back.
  platform::geocoder_try_again();
  std::string db_path = state->db_path;
  emit(app, state->location_progress.snapshot());
  platform::spawn_background_job([&app, state, db_path = std::move(db_path)] {
    db::BackgroundWork work("address backfill");
    (void)run_location_address_backfill(app, *state, db_path);
  });
  // Means only that the job was handed over; its outcome arrives through the progress events.
  return success();
}

void to_json(Json& out, const UnnamedPlaceStatus& status) {
  out = Json::object();
  out["unnamed_count"] = status.unnamed_count;
  // The key is present even without a problem, with null as its value.
  out["problem"] = status.problem ? Json(*status.problem) : Json(nullptr);
}

// Counts only assets that lack a place name as well as an address, so for the same catalog state
// the number is never above missing_location_address_count.
Result<UnnamedPlaceStatus> unnamed_place_status(const CatalogState& state) {
  auto count = on_read_connection(state, [](db::Connection& db) -> Result<std::int64_t> {
    return catch_error([&] {
      return db::query_int(db, std::string("SELECT COUNT(*) FROM assets WHERE ") + kMissingCondition +
                                   " AND trim(COALESCE(location_name, '')) = ''")
          .value_or(0);
    });
  });
  if (!count) return count.error();
  return UnnamedPlaceStatus{*count, platform::geocoder_problem()};
}

// The number of assets a run started now would put on its list.
Result<std::int64_t> missing_location_address_count(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) -> Result<std::int64_t> {
    return catch_error([&] {
      return db::query_int(db, std::string("SELECT COUNT(*) FROM assets WHERE ") + kMissingCondition)
          .value_or(0);
    });
  });
}

}  // namespace lumora::browse
