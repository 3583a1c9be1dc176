#include "audio_edit/region_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio_edit/duration.h"
#include "audio_edit/export_numbers.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "media/media_tools.h"
#include "media/timed_tool_run.h"
#include "platform/files.h"

namespace lumora::audio_edit {

namespace {

using Clock = std::chrono::steady_clock;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string six_decimals(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
  return buffer;
}

// Reads standard output to its end and drops it: ffmpeg writes nothing there, but must never block.
Result<bool> discard_output(platform::Fd out) {
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(out.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(platform::system_error_text(errno));
    if (n == 0) return true;
  }
}

// Copies the temporary file into a file created for it under `target` and flushes it; a failed copy
// is deleted again. EEXIST (the name is taken) comes back as such so that the caller can move on.
Result<bool> copy_into_new_file(const std::string& temporary, const std::string& target) {
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    if (errno == EEXIST) return false;
    return Error("Audio-Zuschnitt konnte nicht gespeichert werden: " + io_error_message(errno));
  }
  auto give_up = [&](int error) -> Result<bool> {
    ::close(out);
    ::unlink(target.c_str());
    return Error(io_error_message(error));
  };
  int in = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return give_up(errno);
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(in);
      return give_up(error);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, chunk + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        int error = errno;
        ::close(in);
        return give_up(error);
      }
      done += w;
    }
  }
  ::close(in);
  if (::fsync(out) != 0) return give_up(errno);
  if (::close(out) != 0) {
    int error = errno;
    ::unlink(target.c_str());
    return Error(io_error_message(error));
  }
  return true;
}

}  // namespace

void to_json(Json& out, const AudioWriteTimings& timings) {
  out = Json::object();
  out["probe_ms"] = timings.probe_ms;
  out["process_ms"] = timings.process_ms;
  out["publish_ms"] = timings.publish_ms;
  out["publish_method"] = timings.publish_method;
}

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = elapsed - seconds;
  return static_cast<std::uint64_t>(seconds.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

bool HiddenTemporary::still_ours() const {
  auto now = platform::file_status(path, platform::Links::NoFollow);
  return now && now->is_regular_file() && now->device == device && now->inode == inode;
}

void HiddenTemporary::remove() const {
  if (!path.empty() && still_ours()) ::unlink(path.c_str());
}

namespace {

// When this run began: a hidden temporary of ours older than that was left by a run that was killed.
const std::chrono::system_clock::time_point kRunStarted = std::chrono::system_clock::now();

// Removes "{prefix}XXXXXX.{extension}" files in the folder that a killed run left behind.
void remove_left_temporaries(const std::string& folder, std::string_view prefix, std::string_view extension) {
  auto dir = platform::open_dir(folder);
  if (!dir) return;
  const std::string suffix = "." + std::string(extension);
  const auto started = std::chrono::system_clock::to_time_t(kRunStarted);
  std::vector<std::string> left;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    auto st = platform::file_status_at(::dirfd(dir.get()), entry->d_name, platform::Links::NoFollow);
    if (st && st->is_regular_file() && st->owner == ::getuid() && st->modified.tv_sec < started)
      left.emplace_back(name);
  }
  for (const auto& name : left) (void)::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
}

}  // namespace

Result<HiddenTemporary> create_hidden_temporary(const std::string& folder, std::string_view prefix,
                                                std::string_view extension) {
  remove_left_temporaries(folder, prefix, extension);
  HiddenTemporary made;
  made.path = folder + "/" + std::string(prefix) + "XXXXXX." + std::string(extension);
  int fd = ::mkostemps(made.path.data(), static_cast<int>(extension.size()) + 1, O_CLOEXEC);
  if (fd < 0) return Error(io_error_message(errno));
  auto info = platform::file_status_of(fd);
  if (!info) {
    int error = errno;
    ::close(fd);
    ::unlink(made.path.c_str());
    return Error(io_error_message(error));
  }
  ::close(fd);
  made.device = info->device;
  made.inode = info->inode;
  return made;
}

int rename_noreplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  return errno;
}

const AudioEncoder& audio_encoder_for(std::string_view extension) {
  static const std::vector<std::pair<std::vector<std::string>, AudioEncoder>> table = {
      {{"mp3"}, {"mp3", {"-c:a", "libmp3lame", "-q:a", "2"}}},
      {{"m4a", "aac", "m4b"}, {"m4a", {"-c:a", "aac", "-b:a", "256k"}}},
      {{"ogg"}, {"ogg", {"-c:a", "libvorbis", "-q:a", "6"}}},
      {{"aif", "aiff", "aifc"}, {"aiff", {"-c:a", "pcm_s24be"}}},
      {{"flac"}, {"flac", {"-c:a", "flac"}}},
      {{"opus"}, {"opus", {"-c:a", "libopus", "-b:a", "192k"}}},
  };
  static const AudioEncoder wav{"wav", {"-c:a", "pcm_s24le"}};
  const std::string ext = ascii_lower(extension);
  for (const auto& [names, encoder] : table) {
    for (const auto& name : names) {
      if (name == ext) return encoder;
    }
  }
  return wav;
}

bool copy_export_possible(std::string_view extension) {
  const std::string ext = ascii_lower(extension);
  return ext != "alac" && ext != "sd2";
}

std::vector<std::string> audio_region_arguments(const std::string& source, bool reencode, double start,
                                                double length, const std::string& temporary) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y"};
  const std::vector<std::string> stream = {"-map", "0:a:0", "-vn", "-map_metadata", "0"};
  if (reencode) {
    args.insert(args.end(), {"-i", source, "-ss", six_decimals(start), "-t", six_decimals(length)});
    args.insert(args.end(), stream.begin(), stream.end());
    const auto& encoder = audio_encoder_for(extension_from_name(source));
    args.insert(args.end(), encoder.arguments.begin(), encoder.arguments.end());
  } else {
    args.insert(args.end(), {"-ss", six_decimals(start), "-i", source, "-t", six_decimals(length)});
    args.insert(args.end(), stream.begin(), stream.end());
    args.insert(args.end(), {"-c:a", "copy"});
  }
  args.push_back(temporary);
  return args;
}

Result<std::string> publish_audio_region(const HiddenTemporary& temporary,
                                         const std::optional<std::string>& output, const std::string& folder,
                                         const std::string& stem, const std::string& extension,
                                         AudioWriteTimings& timings, const RenameFunction& rename) {
  constexpr int kLastAttempt = 9999;
  for (int attempt = 1; attempt <= kLastAttempt; ++attempt) {
    const std::string candidate =
        output ? *output : folder + "/" + stem + "_Schnitt_" + std::to_string(attempt) + "." + extension;
    auto taken = [&]() -> std::optional<Result<std::string>> {
      if (output) return Result<std::string>(Error("Ausgabedatei existiert bereits: " + candidate));
      return std::nullopt;
    };
    const int error = rename(temporary.path, candidate);
    if (error == 0) {
      timings.publish_method = "exclusive_rename";
      return candidate;
    }
    timings.publish_method = "copy_fallback: " + io_error_message(error);
    if (error == EEXIST) {
      if (auto stop = taken()) return std::move(*stop);
      continue;
    }
    if (error != EINVAL) {
      return Error("Audio-Zuschnitt konnte nicht gespeichert werden: " + io_error_message(error));
    }
    auto copied = copy_into_new_file(temporary.path, candidate);
    if (!copied) return copied.error();
    if (*copied) return candidate;
    if (auto stop = taken()) return std::move(*stop);
  }
  return Error("Kein freier Dateiname für den Audio-Zuschnitt");
}

Result<std::string> write_audio_region_with_duration(const std::string& source, bool reencode,
                                                     const std::optional<std::string>& output,
                                                     bool duration_known, AudioWriteTimings& timings,
                                                     double start, double end, double duration,
                                                     std::shared_ptr<const std::atomic<bool>> cancel,
                                                     const RenameFunction& rename) {
  const auto began = Clock::now();
  if (!duration_known || !std::isfinite(duration) || !(duration > 0)) {
    auto measured = audio_edit::duration(source);
    if (!measured) return measured.error();
    duration = *measured;
  }
  timings.probe_ms = ms_since(began);

  if (!std::isfinite(start) || !std::isfinite(end) || !(end > start) || start < 0 || end > duration + 0.05) {
    return Error("Bitte einen gültigen Bereich innerhalb der Audiodatei wählen");
  }
  const std::string source_extension = ascii_lower(extension_from_name(source));
  const std::string extension = reencode ? audio_encoder_for(source_extension).extension : source_extension;

  const std::filesystem::path source_path(source);
  const std::string folder = source_path.parent_path().string();
  if (folder.empty()) return Error("Quellordner fehlt");
  const std::string target_folder = output ? std::filesystem::path(*output).parent_path().string() : folder;
  auto temporary = create_hidden_temporary(target_folder.empty() ? std::string(".") : target_folder,
                                           ".audio-schnitt-", extension);
  if (!temporary) return temporary.error();
  struct Cleanup {
    const HiddenTemporary& file;
    ~Cleanup() { file.remove(); }
  } cleanup{*temporary};

  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  const double length = std::min(end, duration) - start;
  ffmpeg->add_args(audio_region_arguments(source, reencode, start, length, temporary->path));

  const auto process_began = Clock::now();
  auto run = media::run_media_tool_timed<bool>(*ffmpeg, media::analysis_time_limit(start + length),
                                               std::move(cancel), nullptr, discard_output);
  timings.process_ms = ms_since(process_began);
  if (!run) return run.error();

  const auto publish_began = Clock::now();
  auto written = platform::file_status(temporary->path, platform::Links::NoFollow);
  if (!written) return Error(io_error_message(errno));
  if (written->size == 0) return Error("Der Audio-Zuschnitt ist leer");
  auto published = publish_audio_region(
      *temporary, output, folder, to_utf8_lossy(source_path.stem().string()), extension, timings, rename);
  if (published) timings.publish_ms = ms_since(publish_began);
  return published;
}

}  // namespace lumora::audio_edit
