/*
 * Turns ffprobe's packet listing into the list of times where a video can be cut, and keeps that
 * list for later calls. A command resolves the asset to its path and video record, then asks the
 * package file, then the memory list, and only then runs ffprobe. During a run the packet reader
 * takes the output in pieces of any size, and the collected keyframes are sorted, thinned and
 * closed with the duration. The memory lists are keyed by the file's state, so a changed size or
 * modification time misses them.
 */
#include "video_edit/keyframes.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio_edit/audio_tools.h"
#include "audio_edit/export_numbers.h"
#include "catalog/catalog_state.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "editor/package_store.h"
#include "media/media_analysis.h"
#include "media/media_tools.h"
#include "media/tool_output.h"
#include "media/video_conversion.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::video_edit {

namespace {

static_assert(std::endian::native == std::endian::little, "cutpoints.bin is read and written as it lies");

constexpr std::size_t kReadBuffer = 8192;
// ffprobe writes every packet line on its own. Read at once, each line would wake this thread and
// cost both sides a switch; after emptying the pipe the reader lets a few lines gather instead. The
// pipe holds far more than ffprobe prints in that time, so ffprobe never waits for it.
constexpr auto kGatherPause = std::chrono::milliseconds(2);
// A packet line is a few dozen bytes; a longer one is no packet, and keeping it would let a broken
// tool fill the memory.
constexpr std::size_t kMaxLineBytes = 4096;

constexpr std::string_view kTooMany = "Zu viele Schnittpunkte in dieser Videodatei";
constexpr std::string_view kNoCutPoints =
    "Keine sicheren Schnittpunkte gefunden. Bitte Neucodierung einschalten.";

// Feeds the tool's output to the packet reader until the pipe ends. A read or text error leaves
// the loop at once, while too many keyframes are reported only by finish, after everything has
// been read.
Result<PacketScan> read_packets(double duration, double start_time, std::shared_ptr<media::DataClock> clock,
                                platform::Fd out) {
  PacketReader reader(duration, start_time, std::move(clock));
  char buffer[kReadBuffer];
  for (;;) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(platform::system_error_text(errno));
    if (n == 0) break;
    if (auto fed = reader.feed(std::string_view(buffer, static_cast<std::size_t>(n))); !fed) {
      return fed.error();
    }
    // A read that does not fill the buffer has emptied the pipe for now, so this is the moment to
    // wait. After a full one more is probably there already, and the loop reads on without a
    // pause.
    if (static_cast<std::size_t>(n) < sizeof buffer) std::this_thread::sleep_for(kGatherPause);
  }
  return reader.finish();
}

}  // namespace

Result<FileState> file_state(const std::string& path) {
  auto info = platform::file_status(path);
  if (!info) return Error(editor::editor_data::error_text(errno));
  FileState state{path, static_cast<std::uint64_t>(info->size), std::nullopt};
  state.modified = std::make_pair(static_cast<std::int64_t>(info->modified.tv_sec),
                                  static_cast<std::int64_t>(info->modified.tv_nsec));
  return state;
}

// Built on the first call, which C++ guards against several threads, and shared by the whole
// process; the list does its own locking.
FileStateList<CutPoints>& keyframe_cache() {
  static FileStateList<CutPoints> list;
  return list;
}

FileStateList<double>& last_frame_record() {
  static FileStateList<double> list;
  return list;
}

const std::vector<std::string>& packet_arguments() {
  // The capital V leaves out attached pictures such as cover art, which a small v would also
  // match. With p=0 the lines carry no section name, so each begins with the time that
  // PacketReader::line expects first.
  static const std::vector<std::string> args = {
      "-v",  "error",  "-select_streams", "V:0", "-show_packets", "-show_entries", "packet=pts_time,flags",
      "-of", "csv=p=0"};
  return args;
}

// ---- the packet reader ----------------------------------------------------------------------------

Status PacketReader::feed(std::string_view bytes) {
  if (too_many_) {
    // Read to the end, so that the tool finishes normally and the reason reaches the caller.
    if (clock_) clock_->touch();
    return success();
  }
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    // The limit holds for the whole line, not for one read: 4,000 bytes held plus a piece of 200
    // exceed 4,096. The line is then thrown away up to its newline, where the flag is cleared
    // again.
    if (partial_too_long_ || partial_.size() + piece.size() > kMaxLineBytes) {
      partial_too_long_ = true;
      partial_.clear();
    } else if (newline == std::string_view::npos || !partial_.empty()) {
      // Only a line cut by the end of a read is copied here: "1.5,K" and then "__" with a newline
      // join to "1.5,K__".
      partial_.append(piece);
    }
    if (newline == std::string_view::npos) return success();
    bytes.remove_prefix(newline + 1);
    if (!partial_too_long_) {
      // A whole line in this read is taken where it lies.
      std::string_view text = partial_.empty() ? piece : std::string_view(partial_);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (auto taken = line(text); !taken) return taken;
      // The call goes just one level deep, since feed returns at its top once the flag is set. The
      // rest of these bytes is passed over.
      if (too_many_) return feed({});
    }
    partial_.clear();
    partial_too_long_ = false;
  }
  return success();
}

Status PacketReader::line(std::string_view text) {
  // Touched before any check, so lines that are skipped below count as arriving data too.
  if (clock_) clock_->touch();
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  std::string_view first = text.substr(0, text.find(','));
  auto value = media::parse_number<double>(first);
  // A packet without a timestamp, which ffprobe prints as "N/A", is passed over and does not end
  // the scan.
  if (!value) return success();
  double d = *value - start_time_;
  // With a start of 1.4, a time of 1.3999995 lies half a microsecond early and is kept as 0, while
  // 1.39 is dropped. A time equal to the duration is outside. The negated comparison also refuses
  // everything when the duration is NaN.
  if (!std::isfinite(d) || d < -kCutPointSpacing || !(d < duration_)) return success();
  // Success is returned here on purpose: feed goes on draining the output, and finish turns the
  // flag into the error.
  if (scan_.keyframes.size() >= kMaxKeyframes) {
    too_many_ = true;
    return success();
  }
  if (!(d > 0)) d = 0.0;  // also turns -0.0 into the 0 the list starts with
  // Packets come in decoding order, so the last one read need not be the last one shown: 0, 0.12,
  // 0.04, 0.08 must give 0.12.
  scan_.last_packet_time = scan_.any_in_range ? std::max(scan_.last_packet_time, d) : d;
  scan_.any_in_range = true;
  // The flags field ("K__", "K_D"…); any field with a K marks a keyframe.
  if (text.find('K', first.size()) != std::string_view::npos) scan_.keyframes.push_back(d);
  return success();
}

Result<PacketScan> PacketReader::finish() {
  if (!too_many_ && !partial_too_long_ && !partial_.empty()) {
    std::string_view text = partial_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (auto taken = line(text); !taken) return taken.error();
  }
  partial_.clear();
  if (too_many_) return Error(std::string(kTooMany));
  // The scan is moved out, so finish may be called only once, after the last feed.
  return std::move(scan_);
}

// For keyframes 2, 0, 2.0000005 and 4.9999995 and a duration of 5 the result is 0, 2, 5: the
// doubled 0 and 2.0000005 are too close to the value kept before them, and 4.9999995 is removed
// again for the end. The leading 0 is never removed, as the loop stops at one value.
CutPoints cut_points_from_keyframes(std::vector<double> keyframes, double duration) {
  keyframes.insert(keyframes.begin(), 0.0);
  std::stable_sort(keyframes.begin(), keyframes.end());
  CutPoints kept;
  kept.reserve(keyframes.size() + 1);
  for (double t : keyframes) {
    if (kept.empty() || t - kept.back() >= kCutPointSpacing) kept.push_back(t);
  }
  // The end stays: a keyframe within a microsecond before it would leave a list that ends short of
  // the duration, which no package could hold as valid.
  while (kept.size() > 1 && duration - kept.back() < kCutPointSpacing) kept.pop_back();
  kept.push_back(duration);
  return kept;
}

// ---- cutpoints.bin --------------------------------------------------------------------------------

std::string encode_cutpoints(const CutPoints& points) {
  std::string out(kCutpointsMagic);
  // The layout is the 8-byte magic and then the raw doubles, with no count: three points take 32
  // bytes, and the reader derives the number from the size.
  out.resize(kCutpointsMagic.size() + points.size() * sizeof(double));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!points.empty()) std::memcpy(out.data() + kCutpointsMagic.size(), points.data(), points.size() * 8);
  return out;
}

std::optional<CutPoints> decode_cutpoints(std::string_view bytes, double duration) {
  // 24 bytes are the magic and two values, the shortest list there can be. As the magic is itself
  // 8 bytes long, a size divisible by 8 means that no value is cut off. All this is checked before
  // memory is taken for the points.
  if (bytes.size() < 24 || bytes.size() % 8 != 0 || bytes.size() > editor::editor_data::kCutpointsCap ||
      bytes.substr(0, kCutpointsMagic.size()) != kCutpointsMagic) {
    return std::nullopt;
  }
  CutPoints points((bytes.size() - kCutpointsMagic.size()) / 8);
  std::memcpy(points.data(), bytes.data() + kCutpointsMagic.size(), points.size() * 8);
  for (std::size_t i = 0; i < points.size(); ++i) {
    double v = points[i];
    if (!std::isfinite(v) || v < 0 || v > duration) return std::nullopt;
    if (i > 0 && !(v > points[i - 1])) return std::nullopt;
  }
  // Comparing doubles exactly works because the file holds the very bits that were written. A list
  // ending at 60 is refused for a video now recorded as 60.04 long, and stored_keyframes then
  // scans again.
  if (points.front() != 0.0 || points.back() != duration) return std::nullopt;
  return points;
}

// ---- the scan -------------------------------------------------------------------------------------

Result<CutPoints> scan_keyframes(double duration, double start_time, const std::string& path,
                                 std::shared_ptr<const std::atomic<bool>> cancel) {
  // Taken before the scan: if the file changes meanwhile, the result is filed under the old state
  // and a lookup with the new one misses it.
  auto key = file_state(path);
  if (!key) return key.error();
  if (auto known = keyframe_cache().find(*key)) return std::move(*known);

  auto ffprobe = media::media_tool_command("ffprobe");
  if (!ffprobe) return ffprobe.error();
  platform::Command command = *ffprobe;
  command.add_args(packet_arguments());
  command.add_args({path});

  auto clock = std::make_shared<media::DataClock>();
  auto scan = media::run_media_tool_timed<PacketScan>(
      std::move(command), media::analysis_time_limit(duration), std::move(cancel), clock,
      [duration, start_time, clock](platform::Fd out) {
        return read_packets(duration, start_time, clock, std::move(out));
      });
  if (!scan) return scan.error();
  // Without a keyframe there is no list of just 0 and the end but an error, and nothing is
  // remembered. Past this line at least one packet was in range, so the last packet time is a real
  // one.
  if (scan->keyframes.empty()) return Error(std::string(kNoCutPoints));

  // The key is copied here and moved only by the second insert, so the order of the two matters.
  last_frame_record().insert(*key, scan->last_packet_time);
  CutPoints points = cut_points_from_keyframes(std::move(scan->keyframes), duration);
  keyframe_cache().insert(std::move(*key), points);
  return points;
}

Result<CutPoints> stored_keyframes(const std::string& path, const editor::VideoEditInfo& info,
                                   const std::filesystem::path& editor_root,
                                   std::shared_ptr<const std::atomic<bool>> cancel) {
  auto store = editor::editor_data::Store::make(editor_root, path);
  if (!store) return store.error();
  // A package file that is missing, damaged or made for another duration is no error; it leads to
  // the scan, whose result replaces it.
  if (auto bytes = store->read(kCutpointsFileName, editor::editor_data::kCutpointsCap)) {
    if (auto points = decode_cutpoints(*bytes, info.duration)) {
      auto key = file_state(path);
      if (!key) return key.error();
      keyframe_cache().insert(std::move(*key), *points);
      return std::move(*points);
    }
  }
  // The flag is passed as a copy because it is needed again below.
  auto points = scan_keyframes(info.duration, info.start_time, path, cancel);
  if (!points) return points.error();
  // A list found in memory comes back without a look at the flag, so it is asked here before
  // anything is written.
  if (auto checked = media::conversion::check(cancel); !checked) return checked.error();
  // A failed write fails the call although the points are known. They stay in the memory list, so
  // a repeated call on the unchanged file needs no new scan while they are held there.
  if (auto written = store->write(kCutpointsFileName, encode_cutpoints(*points)); !written) {
    return written.error();
  }
  return points;
}

Result<CutPoints> video_keyframes(CatalogState& state, std::int64_t asset_id,
                                  std::optional<std::string> request_id) {
  // Begun before the lookups and held until the function returns, so the flag handed to the scan
  // belongs to a running analysis throughout.
  auto analysis = media::begin_analysis(std::move(request_id));
  auto found = audio_edit::catalogued_asset_path(state, asset_id);
  if (!found) return found.error();
  const std::string path = std::move(*found);
  if (!is_video_file(path)) return Error("Bitte ein Video wählen");
  auto root = editor::editor_data::root(state);
  auto store = editor::editor_data::Store::make(root, path);
  if (!store) return store.error();

  std::optional<editor::VideoEditInfo> info;
  if (auto bytes = store->read(editor::kVideoInfoFileName, editor::editor_data::kVideoInfoCap)) {
    if (auto stored = editor::read_video_info(*bytes)) info = std::move(*stored);
  }
  // Reached when the stored record is missing or cannot be read. The probed one serves this call;
  // this function does not write it to the package.
  if (!info) {
    auto probed = editor::video_edit::probe_info_with_cancel(path, nullptr);
    if (!probed) return probed.error();
    info = std::move(*probed);
  }
  return stored_keyframes(path, *info, root, analysis.cancel_flag());
}

}  // namespace lumora::video_edit
