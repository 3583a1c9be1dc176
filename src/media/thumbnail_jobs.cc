#include "media/thumbnail_jobs.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/uuid.h"
#include "media/media_tools.h"
#include "media/preview_render.h"
#include "media/video_frames.h"
#include "media/visual_hash.h"
#include "platform/files.h"
#include "runtime/runtime.h"

namespace lumora::media {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

Json progress_json(const ImportProgress& p) {
  Json out;
  to_json(out, p);
  return out;
}

void emit_progress(runtime::Runtime& app, const ImportProgress& snapshot) {
  app.emit("thumbnail-progress", progress_json(snapshot));
}

std::optional<std::string> file_name_of(const std::string& path) {
  auto name = final_component(path);
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::optional<std::uint64_t> modified_ns(const platform::FileStatus& st) {
  if (st.modified.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.modified.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(st.modified.tv_nsec);
}

// An optional path in the debug form the fingerprints have always used: None, or Some("...").
std::string debug_optional_path(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *path) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\")";
}

std::string tool_part(std::string_view tool) {
  std::optional<std::string> program;
  std::uint64_t mtime = 0;
  if (auto command = media_tool_command(tool)) {
    program = command->program;
    if (auto st = platform::file_status(command->program)) mtime = modified_ns(*st).value_or(0);
  }
  return ":" + debug_optional_path(program) + ":" + std::to_string(mtime);
}

bool is_psd(const std::string& path) { return extension_from_name(path) == "psd"; }

void remove_quietly(const std::string& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
}

// What a worker sends back.
struct Outcome {
  bool ok = false;
  PixelSize size;
  Result<ImageSignature> signature = Error("");
  std::string message;
};

// One running job, shared by the runner and its worker thread; whoever leaves last frees it.
struct JobState {
  std::size_t index = 0;
  ThumbnailJob job;
  std::string thumb_temp;
  std::optional<std::string> viewer_target;
  std::string viewer_temp;
  std::optional<std::string> fingerprint_before;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  Clock::time_point started;
  std::chrono::milliseconds limit{0};
  bool abandoned = false;  // under the board's mutex
};

// Where workers post their outcomes for the runner.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::shared_ptr<JobState>, Outcome>> finished;
  std::size_t live_workers = 0;
};

void thumbnail_worker(std::shared_ptr<Board> board, std::shared_ptr<JobState> state) {
  Outcome outcome;
  CancelFlag cancel = state->cancel;
  Result<PixelSize> rendered =
      state->viewer_target
          ? psd_previews_with_ffmpeg(state->job.source, state->thumb_temp, state->viewer_temp, cancel)
          : render_preview_image(state->job.source, state->thumb_temp, kThumbnailEdge, kThumbnailQuality,
                                 cancel);
  if (rendered) {
    outcome.ok = true;
    outcome.size = *rendered;
    outcome.signature = image_signature_from_file(state->thumb_temp);
  } else {
    outcome.message = rendered.error_message();
  }
  std::lock_guard lock(board->mutex);
  --board->live_workers;
  if (state->abandoned) {
    // The runner gave up on this job: nothing of it may stay behind.
    remove_quietly(state->thumb_temp);
    remove_quietly(state->viewer_temp);
  } else {
    board->finished.emplace_back(state, std::move(outcome));
  }
  board->changed.notify_all();
}

struct Runner {
  runtime::Runtime& app;
  db::Connection& db;
  const CatalogState& catalog;
  JobProgress& progress;
  std::atomic<bool>& cancel;
  const std::string& progress_label;
  std::uint64_t total = 0;
  std::uint64_t done = 0;

  void remember_failure(const JobState& state, const std::string& message) {
    const std::string& source = state.job.source;
    try {
      if (is_missing_audio_cover(source, message)) {
        db::execute(db, "DELETE FROM thumbnail_failures WHERE asset_id=?1", state.job.asset_id);
        return;
      }
      if (message.find("abgebrochen") != std::string::npos || message.find("Sekunden") != std::string::npos ||
          message.find("nicht installiert") != std::string::npos) {
        return;
      }
      if (!state.fingerprint_before) return;
      auto after = thumbnail_attempt_fingerprint(source);
      if (!after || *after != *state.fingerprint_before) return;
      db::execute(
          db,
          "INSERT INTO thumbnail_failures(asset_id, fingerprint, error) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(asset_id) DO UPDATE SET fingerprint=excluded.fingerprint, error=excluded.error",
          state.job.asset_id, *after, message);
    } catch (const std::exception&) {
      // The memo is best effort.
    }
  }

  void fail(const JobState& state, const std::string& message, bool from_worker) {
    remove_quietly(state.thumb_temp);
    remove_quietly(state.viewer_temp);
    if (from_worker) remember_failure(state, message);
    bool skipped = is_missing_audio_cover(state.job.source, message);
    progress.update([&](ImportProgress& p) { skipped ? ++p.skipped : ++p.failed; });
  }

  // Moves the files into place and records them; a message when a step failed.
  Status commit(const JobState& state, const Outcome& outcome) {
    try {
      if (state.viewer_target) {
        auto present = db::query_int(db,
                                     "SELECT EXISTS(SELECT 1 FROM assets WHERE id=?1 AND path=?2 AND "
                                     "trash_original_path IS NULL)",
                                     state.job.asset_id, normalize_catalog_path(state.job.source));
        if (!present.value_or(0) || cancel.load())
          return Error("PSD-Vorschauerzeugung abgebrochen – Datei entfernt oder Auftrag beendet");
        std::error_code ec;
        if (fs::exists(fs::symlink_status(*state.viewer_target, ec))) {
          fs::remove(state.viewer_temp, ec);
        } else {
          fs::rename(state.viewer_temp, *state.viewer_target, ec);
        }
        if (ec) return Error(ec.message());
      }
      std::error_code ec;
      fs::rename(state.thumb_temp, state.job.thumb_path, ec);
      if (ec) return Error(ec.message());
      db::execute(
          db, "UPDATE assets SET width=?1, height=?2, thumb_path=?3, thumbnail_version=?4 WHERE id=?5",
          static_cast<std::int64_t>(outcome.size.width), static_cast<std::int64_t>(outcome.size.height),
          state.job.thumb_path, thumbnail_version_for_source(state.job.source), state.job.asset_id);
      try {
        db::execute(db, "DELETE FROM thumbnail_failures WHERE asset_id=?1", state.job.asset_id);
      } catch (const std::exception&) {
      }
      (void)store_visual_hash(db, state.job.asset_id, outcome.signature);
      progress.update([](ImportProgress& p) { ++p.imported; });
      return success();
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }

  // Commits or fails one finished (or abandoned) job and reports it. A message ends the run.
  Status settle(const std::shared_ptr<JobState>& state, const Outcome* outcome) {
    std::optional<db::Transaction> transaction;
    if (state->viewer_target) {
      auto begun = catch_error([&] {
        transaction.emplace(db, db::Transaction::Kind::Immediate);
        return Unit{};
      });
      if (!begun) return begun.error();
    }
    if (!outcome) {
      fail(*state,
           "Vorschau nach " + std::to_string((state->limit.count() + 999) / 1000) + " Sekunden übersprungen",
           true);
    } else if (!outcome->ok) {
      fail(*state, outcome->message, true);
    } else if (auto committed = commit(*state, *outcome); !committed) {
      fail(*state, committed.error_message(), false);
    }
    if (transaction) {
      auto committed = catch_error([&] {
        transaction->commit();
        return Unit{};
      });
      if (!committed) return committed.error();
    }
    ++done;
    auto name = file_name_of(state->job.source);
    auto snapshot = progress.update([&](ImportProgress& p) {
      p.processed = done;
      p.current_file = name;
      p.message = progress_label + " – " + std::to_string(done) + " von " + std::to_string(total);
    });
    emit_progress(app, snapshot);
    return success();
  }
};

// The order in which jobs start: the list's own, but a job whose asset the window asked for lately
// goes first (oldest wish first, as the grid asks for the cards on screen before the rows around them).
class JobOrder {
 public:
  JobOrder(const std::vector<ThumbnailJob>& jobs, ThumbnailWishes& wishes, std::chrono::milliseconds lifetime)
      : started_(jobs.size(), false), wishes_(wishes), lifetime_(lifetime) {
    for (std::size_t i = 0; i < jobs.size(); ++i) index_of_.try_emplace(jobs[i].asset_id, i);
  }

  std::size_t left() const { return left_; }

  // The index of the next job to start; only while left() > 0.
  std::size_t take() {
    for (auto& wish : wishes_.take()) wanted_.push_back(wish);
    auto now = ThumbnailWishes::Clock::now();
    while (!wanted_.empty()) {
      auto wish = wanted_.front();
      wanted_.pop_front();
      if (now - wish.at > lifetime_) continue;
      auto found = index_of_.find(wish.asset_id);
      if (found == index_of_.end() || started_[found->second]) continue;
      return mark(found->second);
    }
    while (started_[in_order_]) ++in_order_;
    return mark(in_order_);
  }

 private:
  std::size_t mark(std::size_t index) {
    started_[index] = true;
    --left_;
    return index;
  }

  std::vector<bool> started_;
  std::size_t left_ = started_.size();
  std::size_t in_order_ = 0;
  std::unordered_map<std::int64_t, std::size_t> index_of_;
  std::deque<ThumbnailWishes::Wish> wanted_;
  ThumbnailWishes& wishes_;
  std::chrono::milliseconds lifetime_;
};

}  // namespace

std::optional<std::string> thumbnail_attempt_fingerprint(const std::string& source) {
  auto st = platform::file_status(source);
  if (!st) return std::nullopt;
  auto mtime = modified_ns(*st);
  if (!mtime) return std::nullopt;
  std::string text = "attempt-v1:" + source + ":" + std::to_string(static_cast<std::uint64_t>(st->size)) +
                     ":" + std::to_string(*mtime) + ":" +
                     std::to_string(thumbnail_version_for_source(source));
  if (is_video_file(source) || is_audio_extension(extension_from_name(source)) || is_psd(source)) {
    text += tool_part("ffmpeg");
    text += tool_part("ffprobe");
  }
  if (large_jpeg_dimensions(source)) text += ":jpeg-reduced-idct-v1";
  return text;
}

bool thumbnail_failure_for(db::Connection& db, std::int64_t asset_id, const std::string& source) {
  auto name = file_name_of(source);
  if (name && !name->empty() && (*name)[0] == '.') return false;
  auto st = platform::file_status(source);
  if (!st || !st->is_regular_file() || st->size == 0) return false;
  auto fingerprint = thumbnail_attempt_fingerprint(source);
  if (!fingerprint) return false;
  try {
    auto error =
        db::query_text(db, "SELECT error FROM thumbnail_failures WHERE asset_id=?1 AND fingerprint=?2",
                       asset_id, *fingerprint);
    if (!error) return true;
    if (*error == "The image format Avif is not supported") return true;
    if (error->rfind("Format error decoding Jpeg:", 0) == 0 && is_pict_file(source)) return true;
    return false;
  } catch (const std::exception&) {
    return true;
  }
}

Result<std::pair<std::int64_t, std::int64_t>> stored_asset_dimensions(db::Connection& db,
                                                                      std::int64_t asset_id) {
  return catch_error([&] {
    db::Statement s(db, "SELECT COALESCE(width,0),COALESCE(height,0) FROM assets WHERE id=?1");
    s.bind(1, asset_id);
    if (!s.step()) throw Error("Query returned no rows");
    return std::make_pair(s.int64(0), s.int64(1));
  });
}

Status run_thumbnail_jobs(runtime::Runtime& app, db::Connection& db, const CatalogState& catalog,
                          JobProgress& progress, std::atomic<bool>& cancel, std::vector<ThumbnailJob> jobs,
                          const std::string& progress_label, const std::string& final_label,
                          const ThumbnailRunOptions& options) {
  std::vector<ThumbnailJob> kept;
  for (auto& job : jobs) {
    if (thumbnail_failure_for(db, job.asset_id, job.source)) kept.push_back(std::move(job));
  }
  if (kept.empty()) {
    auto snapshot = progress.update([](ImportProgress& p) {
      p.running = false;
      p.message = "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich";
    });
    emit_progress(app, snapshot);
    return success();
  }

  Runner runner{app, db, catalog, progress, cancel, progress_label, kept.size(), 0};
  auto snapshot = progress.update([&](ImportProgress& p) {
    p.discovered = kept.size();
    p.processed = p.imported = p.skipped = p.failed = 0;
    p.current_file.reset();
    p.message = progress_label + " – 0 von " + std::to_string(kept.size());
  });
  emit_progress(app, snapshot);

  unsigned workers = options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  auto board = std::make_shared<Board>();
  std::map<std::size_t, std::shared_ptr<JobState>> running;
  JobOrder order(kept, catalog.thumbnail_wishes, options.wish_lifetime);
  Status ended = success();

  while (ended && (order.left() > 0 || !running.empty())) {
    bool stop = cancel.load();
    // Start jobs while there is room; abandoned workers still count, so they cannot pile up.
    while (!stop && order.left() > 0) {
      {
        std::lock_guard lock(board->mutex);
        if (board->live_workers >= workers) break;
      }
      auto state = std::make_shared<JobState>();
      state->index = order.take();
      state->job = kept[state->index];
      state->fingerprint_before = thumbnail_attempt_fingerprint(state->job.source);
      state->thumb_temp =
          (fs::path(state->job.thumb_path).parent_path() / (".automatic-" + new_uuid_string() + ".jpg"))
              .string();
      state->limit = options.time_limit;
      if (is_psd(state->job.source)) {
        auto viewer = thumbnail_file_name(db, catalog, state->job.asset_id);
        if (!viewer) {
          ended = viewer.error();
          break;
        }
        state->viewer_target = *viewer;
        state->viewer_temp =
            (fs::path(*viewer).parent_path() / (".automatic-" + new_uuid_string() + ".jpg")).string();
        state->limit = options.psd_time_limit;
      }
      state->started = Clock::now();
      {
        std::lock_guard lock(board->mutex);
        ++board->live_workers;
      }
      try {
        std::thread(thumbnail_worker, board, state).detach();
      } catch (const std::exception& e) {
        {
          std::lock_guard lock(board->mutex);
          --board->live_workers;
        }
        Outcome failed;
        failed.message = e.what();
        if (auto settled = runner.settle(state, &failed); !settled) ended = settled;
        continue;
      }
      running.emplace(state->index, state);
    }
    if (!ended) break;
    if (stop) {
      // Running jobs see the flag through their own and end early; jobs not started are dropped.
      for (auto& [index, state] : running) state->cancel->store(true);
      if (running.empty()) break;
    }

    // Wait for an outcome, the next deadline or a cancel.
    std::deque<std::pair<std::shared_ptr<JobState>, Outcome>> finished;
    {
      std::unique_lock lock(board->mutex);
      auto wake = Clock::now() + std::chrono::milliseconds(100);
      for (auto& [index, state] : running) wake = std::min(wake, state->started + state->limit);
      board->changed.wait_until(lock, wake, [&] { return !board->finished.empty(); });
      finished.swap(board->finished);
      // Jobs past their limit are given up: the worker cleans up after itself when it ends.
      auto now = Clock::now();
      for (auto it = running.begin(); it != running.end();) {
        bool reported = false;
        for (auto& f : finished) reported = reported || f.first == it->second;
        if (!reported && now >= it->second->started + it->second->limit) {
          it->second->abandoned = true;
          it->second->cancel->store(true);
          finished.emplace_back(it->second, Outcome{});
          finished.back().second.message.clear();
        }
        ++it;
      }
    }
    for (auto& [state, outcome] : finished) {
      running.erase(state->index);
      bool timed_out = state->abandoned;
      auto settled = runner.settle(state, timed_out ? nullptr : &outcome);
      if (!settled && ended) ended = settled;
    }
  }
  if (!ended) {
    for (auto& [index, state] : running) {
      std::lock_guard lock(board->mutex);
      state->abandoned = true;
      state->cancel->store(true);
    }
    return ended;
  }

  bool was_cancelled = cancel.load();
  snapshot = progress.update([&](ImportProgress& p) {
    p.running = false;
    p.current_file.reset();
    p.cancelled = was_cancelled;
    p.message = was_cancelled ? "Thumbnail-Erzeugung abgebrochen – bisherige Ergebnisse wurden gespeichert"
                              : final_label + ": " + std::to_string(p.imported) + " erzeugt, " +
                                    std::to_string(p.failed) + " Fehler";
  });
  emit_progress(app, snapshot);
  app.emit("catalog-changed", Json());
  return success();
}

void report_thumbnail_error(runtime::Runtime& app, JobProgress& progress, bool emit,
                            const std::string& message) {
  auto snapshot = progress.update([&](ImportProgress& p) {
    p.running = false;
    p.message = "Thumbnail-Fehler: " + message;
  });
  if (emit) emit_progress(app, snapshot);
}

void report_thumbnail_recheck(runtime::Runtime& app, JobProgress& progress, bool emit) {
  auto snapshot = progress.update([](ImportProgress& p) {
    restart_progress(p, "Prüfe während des Aktualisierens hinzugekommene Vorschaubilder …");
  });
  if (emit) emit_progress(app, snapshot);
}

void report_thumbnail_ready(runtime::Runtime& app, JobProgress& progress, bool emit) {
  auto snapshot = progress.update([](ImportProgress& p) { restart_progress(p, "Bereit"); });
  if (emit) emit_progress(app, snapshot);
}

}  // namespace lumora::media
