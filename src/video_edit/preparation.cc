/*
 * Works through a queue of sound and video sources on one detached thread, filling each source's
 * editor package or passing the source to a file server. prepare_editor_data filters the ids,
 * records the run and extends the queue; preparation_worker takes one source at a time to
 * prepare_source, which asks for a file server first and prepares locally when none maps the path.
 * Queue, current source, run and status are shared, and this code changes them inside
 * with_preparation_state, so command and worker agree on whether a run is alive. A failing source
 * is counted in the status and does not stop the ones behind it.
 */
#include "video_edit/preparation.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio_edit/duration.h"
#include "audio_edit/waveform.h"
#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "media/child_processes.h"
#include "platform/files.h"
#include "video_edit/filmstrip.h"
#include "video_edit/keyframes.h"

namespace lumora::video_edit {

namespace {

namespace fs = std::filesystem;
namespace data = editor::editor_data;
using media::PreparationRun;
using media::PreparationState;
using media::QueuedSource;
using media::with_preparation_state;

constexpr std::string_view kCancelled = "Konvertierung abgebrochen";

// Guards percent_observer(), which the worker reads while another thread may replace it. As a
// function-local static it is constructed on first use, whatever the order of static
// initialisation.
std::mutex& observer_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(std::uint8_t)>& percent_observer() {
  static std::function<void(std::uint8_t)> observer;
  return observer;
}

// Reports the file_percent read back from the shared state, not the argument, so the observer sees
// the value as it is kept there. The observer is copied under its lock and called after the lock
// is released, so it may itself replace or remove the observer without a deadlock. An observer
// just removed can still get one last call through a copy already taken.
void set_percent(double percent) {
  media::set_preparation_percent(percent);
  std::function<void(std::uint8_t)> observer;
  {
    std::lock_guard lock(observer_mutex());
    observer = percent_observer();
  }
  if (!observer) return;
  observer(with_preparation_state([](PreparationState& s) { return s.status.file_percent; }));
}

void set_stage(std::string_view stage) { media::set_preparation_stage(stage); }

// The count decides the closing stage text in preparation_worker: with zero the run ends as
// "Fertig", otherwise as handed to the file server.
void count_submitted() {
  with_preparation_state([](PreparationState& s) { s.status.submitted += 1; });
}

// extension() keeps the dot, so "a.wav" gives ".wav" and then "wav" for the lookup. An extension
// that is not valid UTF-8 is turned down before the lookup.
bool is_sound_path(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return is_valid_utf8(extension) && is_audio_extension(extension);
}

// A member of a reply read by name; the JSON library's text when the reply is no object or the
// member is missing or of another type.
Result<std::string> string_member(const Json& reply, const char* name) {
  try {
    return reply.at(name).get<std::string>();
  } catch (const Json::exception& error) {
    return Error(json_error_text(error));
  }
}

// Hands the source to the file server whose drive holds it. Nothing when no server maps it (then
// it is prepared here); success once the server holds or will make its package.
std::optional<Status> hand_to_file_server(const QueuedSource& source) {
  set_stage("An Dateiserver übergeben");
  auto server = editor::file_server();
  // The result has two layers: a failed lookup ends this source with its error, while an empty
  // optional means no server and sends prepare_source on to prepare_locally.
  auto mapped = server->server_path_for_local(*source.settings_path, source.source_path);
  if (!mapped) return Status(mapped.error());
  if (!*mapped) return std::nullopt;
  const editor::ServerMapping& mapping = **mapped;
  auto published = server->publish_local_package(mapping, source.source_path, source.root);
  if (!published) return Status(published.error());
  // A true answer completes the hand-over: the source counts as submitted and no job is requested
  // for it.
  if (*published) {
    count_submitted();
    return success();
  }
  auto status = platform::file_status(source.source_path);
  if (!status) return Status(Error(data::error_text(errno)));
  auto sample = editor::source_content_sample(source.source_path);
  if (!sample) return Status(sample.error());
  // Keys in ascending byte order, as the server's worker signs and compares requests.
  Json expected = Json::object();
  expected["mtimeSec"] = static_cast<std::int64_t>(status->modified.tv_sec);
  expected["sample"] = *sample;
  expected["size"] = static_cast<std::uint64_t>(status->size);
  Json submit = Json::object();
  submit["action"] = "submit";
  submit["expected"] = std::move(expected);
  submit["ffmpeg"] = mapping.ffmpeg;
  submit["ffprobe"] = mapping.ffprobe;
  submit["source"] = mapping.server_path;
  auto job = server->request(mapping.server_id, submit);
  if (!job) return Status(job.error());
  auto key = string_member(*job, "key");
  if (!key) return Status(key.error());
  auto state = string_member(*job, "state");
  if (!state) return Status(state.error());
  // Only a job that is already finished is fetched and imported at once. With any other state the
  // request stays with the server and the source still counts as submitted.
  if (*state == "ready") {
    Json fetch = Json::object();
    fetch["action"] = "fetch";
    fetch["key"] = *key;
    auto package = server->request(mapping.server_id, fetch);
    if (!package) return Status(package.error());
    // at() throws when the reply is no object or lacks the member, so an incomplete reply becomes
    // this source's error before import_package is called.
    try {
      (void)package->at("job");
      (void)package->at("files");
    } catch (const Json::exception& error) {
      return Status(Error(json_error_text(error)));
    }
    if (auto imported = server->import_package(source.root, source.source_path, *package); !imported)
      return imported;
  }
  count_submitted();
  return success();
}

// Fills the package in steps and checks for a cancel between them. What earlier steps stored stays
// there, so a later run takes up the video information and waveform again instead of making them
// anew. For a video the waveform covers 0 to 80 percent, the filmstrip 80 to 90 and the cut points
// the rest; for a sound file the waveform is the whole job.
Status prepare_locally(const QueuedSource& source, const std::shared_ptr<const std::atomic<bool>>& cancel) {
  const std::string& path = source.source_path;
  auto store = data::Store::make(source.root, path);
  if (!store) return store.error();
  if (editor::package_ready(*store)) {
    set_stage("Lokal verfügbar");
    return success();
  }
  if (auto go_on = media::check_preparation_cancel(); !go_on) return go_on;
  set_stage("Medien prüfen");

  const bool video = is_video_file(path);
  double duration = 0;
  // Stays true for sound files; for a video the stored or probed information decides, so a silent
  // one skips the waveform.
  bool with_sound = true;
  if (video) {
    std::optional<editor::VideoEditInfo> info;
    // Stored information that is missing or unreadable is no error but leads to a fresh probe.
    // Writing the result must succeed, because the cut point step reads it from the package again.
    if (auto bytes = store->read(editor::kVideoInfoFileName, data::kVideoInfoCap)) {
      if (auto parsed = editor::read_video_info(*bytes)) info = *parsed;
    }
    if (!info) {
      auto probed = editor::video_edit::probe_info_with_cancel(path, cancel);
      if (!probed) return probed.error();
      if (auto written = store->write(editor::kVideoInfoFileName, editor::video_info_json(*probed)); !written)
        return written;
      info = *probed;
    }
    duration = info->duration;
    with_sound = info->has_audio;
  } else {
    auto length = audio_edit::duration(path);
    if (!length) return length.error();
    duration = *length;
  }
  // The waveform's share of the file's percent: at fraction 0.5 a video stands at 40 and a sound
  // file at 50.
  const double span = video ? 80 : 100;
  if (auto go_on = media::check_preparation_cancel(); !go_on) return go_on;

  if (with_sound && !store->wave()) {
    set_stage("Wellenform vorbereiten");
    auto observer = [span](const std::vector<float>&, double, double fraction) {
      double percent = fraction * span;
      // std::min(NaN, 99.0) returns NaN because the comparison is false, so NaN is caught first.
      // The cap keeps a sound file below 100 until its waveform is saved.
      set_percent(std::isnan(percent) ? 99.0 : std::min(percent, 99.0));
    };
    auto wave = audio_edit::waveform_slice(path, std::nullopt, std::nullopt, observer, cancel, *store,
                                           duration, span);
    if (!wave) return wave.error();
    // The flag is tested once more so that a waveform returned after a cancel is not stored as a
    // finished one.
    if (cancel && cancel->load()) return Error(std::string(kCancelled));
    if (auto saved = store->save_wave(*wave); !saved) return saved;
  }
  set_percent(span);
  if (!video) {
    set_percent(100);
    return success();
  }

  // The first frame ends at 80 + 10/15, about 80.67 percent, and the fifteenth at 90. The 15 is
  // written out in the stage text and the percent, so both have to follow a change of
  // kFilmstripFrames.
  for (std::size_t i = 0; i < editor::kFilmstripFrames; ++i) {
    if (auto go_on = media::check_preparation_cancel(); !go_on) return go_on;
    set_stage("Vorschaubilder " + std::to_string(i + 1) + "/15");
    auto frame = filmstrip_frame_stored(path, source.root, cancel, editor::filmstrip_frame_time(duration, i));
    if (!frame) return frame.error();
    set_percent(80 + static_cast<double>(i + 1) * 10 / 15);
  }

  if (auto go_on = media::check_preparation_cancel(); !go_on) return go_on;
  set_stage("Schnittpunkte vorbereiten");
  // The information used above went out of scope with its block. That block either read this file
  // or wrote it, so it is expected to be here.
  auto bytes = store->read(editor::kVideoInfoFileName, data::kVideoInfoCap);
  if (!bytes) return Error("Videoangaben fehlen");
  auto info = editor::read_video_info(*bytes);
  if (!info) return info.error();
  if (auto points = stored_keyframes(path, *info, source.root, cancel); !points) return points.error();
  set_percent(100);
  return success();
}

// An error from the hand-over is final for the source; only the empty answer leads to local
// preparation.
Status prepare_source(const QueuedSource& source, const std::shared_ptr<PreparationRun>& run) {
  if (run->cancelled.load()) return Error(std::string(kCancelled));
  if (source.settings_path) {
    if (auto handed = hand_to_file_server(source)) return *handed;
  }
  return prepare_locally(source, media::run_cancel_flag(run));
}

}  // namespace

std::optional<std::string> map_server_path(const std::vector<editor::DriveMapping>& mappings,
                                           const std::string& local_path) {
  const auto parts = editor::path_components(local_path);
  const editor::DriveMapping* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& mapping : mappings) {
    const auto folder = editor::path_components(mapping.local_folder);
    // Whole components are compared, so a folder "Film" does not match a path under "Filme". The
    // size test comes first because std::equal would otherwise read past the end of parts.
    if (folder.size() > parts.size() || !std::equal(folder.begin(), folder.end(), parts.begin())) continue;
    if (!best || folder.size() >= best_depth) {
      best = &mapping;
      best_depth = folder.size();
    }
  }
  if (!best) return std::nullopt;
  std::string out = best->server_folder;
  // Only the components below the matched folder are appended: with X:/Film mapped to /srv/film,
  // X:/Film/a/b.mp4 becomes /srv/film/a/b.mp4. A server folder that already ends in a slash gets
  // no second one.
  for (std::size_t i = best_depth; i < parts.size(); ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  out = to_utf8_lossy(out);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void set_preparation_percent_observer(std::function<void(std::uint8_t)> observer) {
  std::lock_guard lock(observer_mutex());
  percent_observer() = std::move(observer);
}

void preparation_worker() {
  media::set_preparation_worker_thread(true);
  for (;;) {
    // Finding the queue empty and ending the run happen under one lock: a call that queued sources
    // in between would see the run alive, start no worker, and its sources would wait forever.
    auto next = with_preparation_state(
        [](PreparationState& s) -> std::optional<std::pair<QueuedSource, std::shared_ptr<PreparationRun>>> {
          if (s.queue.empty() || !s.run) {
            s.current_source.reset();
            s.status.running = false;
            if (s.run && s.run->cancelled.load())
              s.status.stage = "Abgebrochen";
            else
              s.status.stage = s.status.submitted == 0 ? "Fertig" : "An Dateiserver übergeben";
            s.run.reset();
            return std::nullopt;
          }
          // Source, name, percent and stage change together under the lock, so no reader holding
          // it sees the new name with the old percent. Once popped, the source is known only
          // through current_source, which prepare_editor_data needs to recognise it as a
          // duplicate.
          QueuedSource source = std::move(s.queue.front());
          s.queue.pop_front();
          s.status.file_percent = 0;
          s.status.stage = "Medien prüfen";
          s.current_source = source.source_path;
          s.status.filename = to_utf8_lossy(fs::path(source.source_path).filename().string());
          return std::make_pair(std::move(source), s.run);
        });
    if (!next) break;
    // Runs outside the state lock, since the work is long and reports its own stage and percent
    // through that state.
    Status outcome = prepare_source(next->first, next->second);
    with_preparation_state([&](PreparationState& s) {
      s.current_source.reset();
      // After a cancel neither count changes, so the interrupted source does not show up as a
      // failure.
      if (next->second->cancelled.load()) return;
      s.status.completed += 1;
      // A failed source has been counted as completed too, so completed can reach total; error
      // keeps the text of the latest failure.
      if (!outcome) {
        s.status.failed += 1;
        s.status.error = outcome.error_message();
      }
    });
  }
  media::set_preparation_worker_thread(false);
}

Result<Json> prepare_editor_data(const CatalogState& state, std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  const fs::path root = data::root(state);
  const fs::path settings = editor::file_server_settings_path(state);
  std::vector<QueuedSource> kept;
  for (std::int64_t id : asset_ids) {
    auto path = asset_path_for_id(*db, id);
    if (!path) return path.error();
    if (is_video_file(*path) || is_sound_path(*path)) kept.push_back({*path, root, settings});
  }
  if (kept.empty()) return Error("Bitte Ton- oder Videodateien auswählen");

  return with_preparation_state([&](PreparationState& s) -> Result<Json> {
    // A cancelled run counts as running until its worker has noticed and closed it. Sources added
    // meanwhile would join that run and be turned down by prepare_source.
    if (s.status.running && s.run && s.run->cancelled.load())
      return Error("Bitte den Abbruch der Vorbereitung abwarten");
    const bool start = !s.status.running;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    if (now.count() < 0) return Error("second time provided was later than self");
    const std::string run_id =
        std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    std::vector<std::string> sources;
    for (const auto& source : kept) sources.push_back(source.source_path);

    // The folder and the run record come before any change to the shared state, so a failure here
    // leaves queue and status as they were.
    std::error_code error;
    fs::create_directories(root, error);
    if (error) return Error(data::error_text(error));
    Json record = Json::object();
    record["id"] = run_id;
    record["sources"] = sources;
    // Through a temporary file and a rename: the job listing never reads half a list.
    if (auto written = platform::write_file_atomically(
            root / kCurrentRunFileName, record.dump(-1, ' ', false, Json::error_handler_t::replace));
        !written)
      return written.error();

    if (start) {
      s.status = {};
      s.paused = false;
      s.run = std::make_shared<PreparationRun>();
    }
    // Also replaced when a run is under way: id and sources name the latest request, while total
    // goes on counting across requests.
    s.status.run_id = run_id;
    s.status.sources = std::move(sources);
    for (auto& source : kept) {
      // The queue grows while this loop runs, so duplicates within one request are caught as well:
      // the same file chosen twice adds one entry and raises total by 1.
      auto same = [&](const std::string& other) {
        return editor::same_path_components(other, source.source_path);
      };
      if (s.current_source && same(*s.current_source)) continue;
      if (std::any_of(s.queue.begin(), s.queue.end(),
                      [&](const QueuedSource& q) { return same(q.source_path); }))
        continue;
      s.queue.push_back(std::move(source));
      s.status.total += 1;
    }
    if (start) {
      // The thread starts while the state lock is held, so its first look at the queue waits until
      // this call has finished with the state.
      s.status.running = true;
      std::thread(preparation_worker).detach();
    }
    return Json(s.status);
  });
}

}  // namespace lumora::video_edit
