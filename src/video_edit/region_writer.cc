/*
 * Cuts start … end out of a video with ffmpeg and puts the result under a new name. The name is
 * checked first; then ffmpeg fills a temporary file in the same folder, which is checked, dated
 * and, if the caller agrees, moved into place, so that an unfinished cut does not appear under the
 * output name. While ffmpeg runs, one thread reads its error output and the calling thread polls
 * for its end, the cancel flag and the time limit. The two share one buffer, which the caller
 * reads after the join.
 */
#include "video_edit/region_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/utf8.h"
#include "editor/package_store.h"
#include "media/media_tools.h"
#include "media/video_conversion.h"
#include "platform/files.h"

namespace lumora::video_edit {

namespace {

namespace editor_data = editor::editor_data;

using Clock = std::chrono::steady_clock;

std::string nine_decimals(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9f", seconds);
  return buffer;
}

// The output's extension when it is there and valid UTF-8.
std::optional<std::string> output_extension(const std::string& output) {
  // extension() keeps the dot, so ".mp4" becomes "mp4"; no extension gives "" and a name ending in
  // a dot gives ".", both refused as too short.
  const std::string ext = std::filesystem::path(output).extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return std::nullopt;
  return ext.substr(1);
}

}  // namespace

void TailBuffer::append(const char* data, std::size_t size) {
  if (size >= limit_) {
    text_.assign(data + (size - limit_), limit_);
    return;
  }
  // The oldest bytes go first: with a limit of 10, 8 bytes held and 5 appended make 13, and the
  // first 3 are erased. The cut counts bytes and may split a UTF-8 character.
  text_.append(data, size);
  if (text_.size() > limit_) text_.erase(0, text_.size() - limit_);
}

Result<std::vector<std::string>> video_region_arguments(const std::string& source, double start, double end,
                                                        bool reencode, const std::string& quality,
                                                        const std::optional<std::string>& encoding_command,
                                                        const std::string& temporary) {
  // -t takes a length, not an end: 12.5 … 20 gives -ss 12.500000000 and -t 7.500000000. -y is
  // needed because the temporary file already exists when ffmpeg opens it.
  std::vector<std::string> args = {"-v",       "error",
                                   "-nostdin", "-y",
                                   "-ss",      nine_decimals(start),
                                   "-i",       source,
                                   "-t",       nine_decimals(end - start)};
  if (reencode) {
    auto words = media::video_quality_presets(quality, encoding_command);
    if (!words) return words.error();
    args.insert(args.end(), words->begin(), words->end());
  } else {
    // V leaves out cover pictures, which v would count as video; the ? lets a video without sound
    // pass. make_zero shifts the copied timestamps so that they start at 0.
    args.insert(args.end(), {"-map", "0:V:0", "-map", "0:a:0?", "-map_metadata", "0", "-c", "copy",
                             "-avoid_negative_ts", "make_zero"});
  }
  args.push_back(temporary);
  return args;
}

Status run_video_export_tool(platform::Command command,
                             const std::shared_ptr<const std::atomic<bool>>& cancel,
                             std::chrono::nanoseconds limit) {
  command.stdin_mode = platform::Stdio::Null;
  command.stdout_mode = platform::Stdio::Null;
  command.stderr_mode = platform::Stdio::Pipe;
  auto started = platform::spawn(command);
  if (!started) return started.error();
  platform::ChildProcess child = std::move(started).value();

  // Drained all the time, so that ffmpeg never waits on a full pipe; only the end is kept.
  struct Drain {
    TailBuffer tail{kVideoExportStderrKept};
    bool broke_down = false;
  };
  auto drain = std::make_shared<Drain>();
  std::thread reader;
  try {
    reader = std::thread([drain, fd = child.take_stderr()]() mutable {
      try {
        char buffer[8192];
        for (;;) {
          ssize_t n = ::read(fd.get(), buffer, 4096);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          drain->tail.append(buffer, static_cast<std::size_t>(n));
        }
      } catch (...) {
        // An exception leaving a thread function would end the whole program, so it is only noted
        // here, and the error text is then left out.
        drain->broke_down = true;
      }
    });
  } catch (const std::system_error& e) {
    // ffmpeg is already running when the thread cannot be started, so it has to be stopped here.
    child.kill_and_reap();
    return Error(e.what());
  }

  const auto began = Clock::now();
  std::optional<std::string> message;
  std::optional<platform::ExitStatus> status;
  for (;;) {
    auto ended = child.wait_for(kVideoExportPoll);
    if (!ended) {
      child.kill_and_reap();
      message = ended.error_message();
      break;
    }
    // The end is looked at before the flag and the limit: an ffmpeg that has finished is judged by
    // its exit status even if a cancel came in meanwhile.
    if (*ended) {
      status = **ended;
      break;
    }
    if (cancel && cancel->load()) {
      child.kill_and_reap();
      message = std::string(kVideoExportCancelled);
      break;
    }
    if (Clock::now() - began >= limit) {
      child.kill_and_reap();
      message = "Videoexport hat sechs Stunden überschritten";
      break;
    }
  }
  // Needed on each way out of the loop, since destroying a joinable std::thread terminates the
  // program. After it the tail can be read without a lock; and if there is no message, status is
  // set.
  reader.join();
  if (message) return Error(*message);
  if (status->success()) return success();
  const std::string err = drain->broke_down ? std::string() : to_utf8_lossy(drain->tail.text());
  return Error("Videoexport fehlgeschlagen: " + std::string(trim_unicode_whitespace(err)));
}

Status publish_video_output(platform::TempFile& temporary, const std::string& output) {
  const int error = temporary.publish(output);
  if (error == 0) return success();
  if (error == platform::TempFile::kNotOurs) {
    return Error(
        "Videoausgabe konnte nicht gespeichert werden: Die Zwischendatei wurde während des Exports ersetzt");
  }
  if (error == EEXIST)
    return Error("Ausgabe konnte nicht reserviert werden: " + editor_data::error_text(error));
  return Error("Videoausgabe konnte nicht gespeichert werden: " + editor_data::error_text(error));
}

Status write_region_with_command(const std::string& source, const std::string& output, double start,
                                 double end, bool reencode, const std::string& quality,
                                 const std::optional<std::string>& encoding_command,
                                 const std::shared_ptr<const std::atomic<bool>>& cancel,
                                 const std::function<bool()>& may_publish) {
  auto extension = output_extension(output);
  if (!extension) return Error("Ausgabeformat fehlt");
  const std::string folder = std::filesystem::path(output).parent_path().string();
  if (folder.empty()) return Error("Zielordner fehlt");
  // A link counts as existing even if its target is gone. This lookup spares a long run for
  // nothing; the move at the end checks again.
  if (platform::file_status(output, platform::Links::NoFollow))
    return Error("Ausgabedatei existiert bereits: " + output);
  // Read straight after the failed lookup, before another call can change errno. ENOENT alone
  // means that the name is free.
  if (errno != ENOENT) return Error(editor_data::error_text(errno));

  // The temporary file has the output's extension because ffmpeg picks the container from the name
  // it writes to.
  auto temporary = platform::TempFile::create(folder, ".video-schnitt-", *extension,
                                              platform::Durability::Unflushed, editor_data::error_text);
  if (!temporary) return temporary.error();
  temporary->close();  // ffmpeg writes it

  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  auto args =
      video_region_arguments(source, start, end, reencode, quality, encoding_command, temporary->path());
  if (!args) return args.error();
  ffmpeg->add_args(*args);
  if (auto ran = run_video_export_tool(*ffmpeg, cancel); !ran) return ran.error();

  auto written = platform::file_status(temporary->path(), platform::Links::NoFollow);
  if (!written) return Error(editor_data::error_text(errno));
  if (written->size == 0) return Error("Videoausgabe ist leer");
  // Only our own file gets the time; a link put in its place is neither followed nor published.
  if (auto original = platform::file_status(source); original && temporary->still_ours())
    (void)platform::set_modified_time(temporary->path(), original->modified, platform::Links::NoFollow);
  if (may_publish && !may_publish()) return Error("Videoausgabe wurde nicht gespeichert");
  return publish_video_output(*temporary, output);
}

}  // namespace lumora::video_edit
