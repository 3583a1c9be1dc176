/*
 * Converts a video to an MP4 beside it by running ffmpeg with either a built-in preset or a
 * caller's command. Both are templates that take the same path: split into words like a shell
 * line, checked option by option, and stripped of the fixed input and output words, which the
 * conversion replaces with real paths. The encode writes a temporary file that is renamed to a
 * free name once ffmpeg has succeeded. Cancellation runs through a mutex-guarded registry that
 * maps request ids to shared atomic flags, so a request can be cancelled from another thread, even
 * before its job has begun.
 */
#include "media/video_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/file_types.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "media/media_tools.h"
#include "platform/file_move.h"
#include "platform/files.h"

namespace lumora::media {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTooLong = "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen";
// Also the answer to a command that ends in a lone backslash, since the splitter reports both
// cases alike.
constexpr const char* kOpenQuote = "Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen";
constexpr const char* kShape = "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden";
constexpr const char* kUnknownQuality = "Unbekannte Videoqualität";

// Compared with the option name up to its first colon, so a stream specifier does not get an entry
// past the list: "-t:v" is refused as "-t".
constexpr std::string_view kForbiddenOptions[] = {"-i",
                                                  "-ss",
                                                  "-sseof",
                                                  "-t",
                                                  "-to",
                                                  "-y",
                                                  "-n",
                                                  "-nostdin",
                                                  "-stdin",
                                                  "-progress",
                                                  "-report",
                                                  "-passlogfile",
                                                  "-vstats",
                                                  "-vstats_file",
                                                  "-fpre",
                                                  "-pass",
                                                  "-sdp_file",
                                                  "-segment_list",
                                                  "-hls_segment_filename",
                                                  "-attach",
                                                  "-filter_script",
                                                  "-filter_complex_script",
                                                  "-dump_attachment"};
// Options that take no value. An option not listed here is assumed to consume the next word, so an
// entry for one that does take a value would make the validator read that value as an option.
constexpr std::string_view kFlagOptions[] = {"-an",       "-sn",       "-dn",           "-copyts",
                                             "-shortest", "-bitexact", "-start_at_zero"};
// Matched against the whole value: ";" alone is refused, while a filter graph that merely contains
// a semicolon is not refused by this list.
constexpr std::string_view kForbiddenValues[] = {";", ">", "|", "||", "&&", ">>", "{input}", "{output}"};

// Filter options whose key names a file ffmpeg writes or reads beside the input and the output.
constexpr std::string_view kFileKeys[] = {"file", "textfile", "filename", "stats_file"};
// Filters that open a file of their own.
constexpr std::string_view kFileFilters[] = {"movie", "amovie"};
// The only muxer -f may name: the one the output's name chooses anyway. Any other could write a
// segment list, a playlist or files of its own naming.
constexpr std::string_view kOutputMuxer = "mp4";

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&list)[N]) {
  for (auto item : list) {
    if (item == word) return true;
  }
  return false;
}

// The capital V selects a real video stream rather than an attached cover picture, and the "?"
// keeps a video without sound from failing. The pad filter rounds odd sizes up, as yuv420p needs
// even ones: a width of 1279 becomes ceil(639.5)*2 = 1280. The inner double quotes keep the filter
// one word and are removed by split_shell_words.
std::string preset(const char* crf) {
  return std::string("ffmpeg -i {input} -map 0:V:0 -map 0:a:0? -map_metadata 0 -c:v libx264 -crf ") + crf +
         " -preset medium -vf \"pad=ceil(iw/2)*2:ceil(ih/2)*2\" -pix_fmt yuv420p -c:a aac -b:a 192k "
         "-movflags "
         "+faststart {output}";
}

std::string option_refused(const std::string& word) {
  return "Option oder zusätzliche Ausgabe nicht erlaubt: " + word +
         ". Eingabe, Schnittzeiten und Ausgabedatei setzt die App.";
}

// The mutex guards the map alone; the flags are atomic and shared, so a running job reads its own
// without taking the lock.
struct Registry {
  std::mutex mutex;
  std::map<std::string, conversion::Flag> entries;
};

Registry& registry() {
  static Registry r;
  return r;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Whether a filter graph (the value of -vf, -af, -filter…, -lavfi) names a file. ffmpeg unescapes
// backslashes and quotes at two levels before it reads a filter's options, so those are dropped
// first: "fi\le=x" must not pass where "file=x" is refused.
bool filter_graph_names_file(std::string_view graph) {
  std::string plain;
  for (char c : graph)
    if (c != '\\' && c != '\'') plain += c;
  // Any name of a file-naming option or filter that stands where an option or a filter may start is
  // refused, whatever the reading below makes of the rest: a graph ffmpeg would refuse anyway costs
  // nothing, one it reads otherwise than we do could write a file.
  for (std::string_view key : {"file=", "textfile=", "filename=", "stats_file=", "movie=", "amovie="}) {
    // The character before a match decides: "scale=2:file=x" is refused because of the colon,
    // while "profile=1" passes since "file=" follows an "o" there. The search resumes one byte
    // further on, so a harmless first match does not hide a later one.
    for (std::size_t at = plain.find(key); at != std::string::npos; at = plain.find(key, at + 1))
      if (at == 0 || std::string_view(":,;]").find(plain[at - 1]) != std::string_view::npos) return true;
  }
  // Second reading, filter by filter. The quotes are already gone, so a comma or semicolon that
  // was quoted splits here too.
  std::size_t start = 0;
  while (start <= plain.size()) {
    std::size_t end = plain.find_first_of(",;", start);
    if (end == std::string::npos) end = plain.size();
    std::string_view filter = std::string_view(plain).substr(start, end - start);
    // Input and output labels around the filter: "[in]scale=1:2[out]".
    while (!filter.empty() && (filter.front() == '[' || is_blank(filter.front()))) {
      // At least one character goes in each pass, even when a "[" is never closed, so the loop
      // ends.
      auto close = filter.find(']');
      filter.remove_prefix(filter.front() == '[' && close != std::string_view::npos ? close + 1 : 1);
    }
    // "[in]scale=1:2[out]" has become "scale=1:2[out]" by now, giving the name "scale" and the
    // arguments "1:2[out]". Without "=" the whole filter is the name.
    std::size_t equals = filter.find('=');
    std::string_view name = filter.substr(0, equals);
    // Whatever stands before a label's "]" is not the filter's name ("x[0]movie" is read as movie).
    if (auto close = name.rfind(']'); close != std::string_view::npos) name.remove_prefix(close + 1);
    while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
    // A filter without arguments may carry its output label directly: "null[out]" is named "null".
    if (auto label = name.find('['); label != std::string_view::npos) name = name.substr(0, label);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    if (name.find('@') != std::string_view::npos) name = name.substr(0, name.find('@'));  // "movie@id"
    if (one_of(name, kFileFilters)) return true;
    std::string_view args = equals == std::string_view::npos ? std::string_view() : filter.substr(equals + 1);
    // Unnamed options are counted until the first named one; after that, `keyed` stops the count
    // for the rest of this filter.
    std::size_t positional = 0;
    bool keyed = false;
    // At the last argument `colon` equals the size, so `from` ends one past it and stops the loop;
    // empty arguments take one pass that finds nothing.
    for (std::size_t from = 0; from <= args.size();) {
      std::size_t colon = args.find(':', from);
      if (colon == std::string_view::npos) colon = args.size();
      std::string_view arg = args.substr(from, colon - from);
      // As ffmpeg reads it: a key is a run of letters, digits, '_' and '-' before '='; anything
      // else is an unnamed option's value (" file=x" included).
      std::size_t key_end = arg.find('=');
      bool has_key = key_end != std::string_view::npos && key_end > 0 &&
                     std::all_of(arg.begin(), arg.begin() + static_cast<std::ptrdiff_t>(key_end), [](char c) {
                       // The cast matters because isalnum is undefined for negative char values,
                       // which bytes above 127 can be.
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                     });
      if (has_key) {
        keyed = true;
        std::string_view key = arg.substr(0, key_end);
        if (one_of(key, kFileKeys)) return true;
        // psnr and ssim call their statistics file `f` as well.
        if (key == "f" && (name == "psnr" || name == "ssim")) return true;
      } else if (!keyed && !arg.empty()) {
        // Unnamed options in their declared order: the statistics file comes first for psnr and
        // ssim, the sixth for metadata and ametadata.
        if ((name == "psnr" || name == "ssim") && positional == 0) return true;
        // The count starts at zero, so 5 is the sixth option: in "metadata=a:b:c:d:e:f" it is "f"
        // that triggers the refusal.
        if ((name == "metadata" || name == "ametadata") && positional == 5) return true;
        ++positional;
      }
      from = colon + 1;
    }
    start = end + 1;
  }
  return false;
}

// Whether the private options of an encoder (-x264-params "stats=x:…") name its statistics file.
bool encoder_params_name_file(std::string_view params) {
  // "crf=20:stats=x" yields the keys "crf" and "stats", and the second is refused. An entry
  // without "=" is compared whole.
  for (std::size_t from = 0; from <= params.size();) {
    std::size_t colon = params.find(':', from);
    if (colon == std::string_view::npos) colon = params.size();
    std::string_view key = params.substr(from, colon - from);
    key = key.substr(0, key.find('='));
    if (key == "stats" || key == "csv") return true;
    from = colon + 1;
  }
  return false;
}

bool is_encoder_params_option(std::string_view name) {
  return name == "-x264-params" || name == "-x264opts" || name == "-x265-params";
}

// Expects the name without its stream specifier, as validate_encoding_command passes it:
// "-filter:v" arrives as "-filter".
bool is_filter_option(std::string_view name) {
  return name == "-vf" || name == "-af" || name == "-filter" || name == "-filter_complex" || name == "-lavfi";
}

}  // namespace

// Built once on first use, so the returned reference stays valid while the program runs. The keys
// are also the quality names that video_quality_presets accepts.
const Json& video_quality_preset_templates() {
  static const Json presets = {{"high", preset("18")}, {"standard", preset("23")}, {"small", preset("28")}};
  return presets;
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Separate from `word` being empty, because a quoted empty string is a word of its own while a
  // run of blanks is none.
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_blank(c)) {
      if (in_word) words.push_back(std::move(word));
      // `word` may just have been moved from, so clearing it restores a known empty state before
      // the next characters are appended.
      word.clear();
      in_word = false;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      char next = text[++i];
      // A backslash before a line feed joins the lines.
      if (next != '\n') {
        word += next;
        in_word = true;
      }
    } else if (c == '\'') {
      // Nothing is an escape inside single quotes, so the text up to the next one is copied as it
      // stands. `i` lands on the closing quote and the loop steps past it.
      auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close;
    } else if (c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        char d = text[i];
        if (d == '"') break;
        if (d == '\\' && i + 1 < text.size()) {
          char next = text[i + 1];
          // Inside double quotes a backslash escapes just these characters. Before any other it is
          // kept, so "\d" stays two characters; before a line feed both vanish.
          if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
            if (next != '\n') word += next;
            ++i;
            continue;
          }
        }
        word += d;
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word has no blank after it to push it.
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Returns the words between {input} and {output}. The fixed words are dropped because the caller
// puts the real program, source and target in their place: "ffmpeg -i {input} -an {output}"
// returns just "-an".
Result<std::vector<std::string>> validate_encoding_command(std::string_view command) {
  if (command.size() > kMaxEncodingCommandBytes || command.find('\0') != std::string_view::npos)
    return Error(kTooLong);
  auto words = split_shell_words(command);
  if (!words) return Error(kOpenQuote);
  const auto& w = *words;
  // The size test stands first so that the indexing after it is in range. Five words is the
  // minimum, which means at least one argument between input and output.
  if (w.size() <= 4 || w[0] != "ffmpeg" || w[1] != "-i" || w[2] != "{input}" || w.back() != "{output}")
    return Error(kShape);
  std::vector<std::string> middle(w.begin() + 3, w.end() - 1);
  for (std::size_t i = 0; i < middle.size();) {
    const std::string& word = middle[i];
    // An option must start here. ffmpeg would take a bare word in this place as the name of a
    // further output file.
    if (word.size() < 2 || word[0] != '-') return Error(option_refused(word));
    std::string_view name = std::string_view(word).substr(0, word.find(':'));
    if (one_of(name, kForbiddenOptions)) return Error(option_refused(word));
    // Compares the full word, not `name`: a flag with a specifier does not match and is treated as
    // an option with a value.
    if (one_of(word, kFlagOptions)) {
      ++i;
      continue;
    }
    if (i + 1 >= middle.size()) return Error("Wert für " + word + " fehlt");
    // A forbidden option in a value's place would reach ffmpeg all the same when `word` takes none.
    const std::string& value = middle[i + 1];
    // The checks that depend on the option use `name`, so "-filter:v" gets the same graph check as
    // "-vf". For "-f", "mp4" is the single accepted value.
    if (one_of(value, kForbiddenValues) ||
        one_of(std::string_view(value).substr(0, value.find(':')), kForbiddenOptions) ||
        (is_filter_option(name) && filter_graph_names_file(value)) ||
        (is_encoder_params_option(name) && encoder_params_name_file(value)) ||
        (name == "-f" && value != kOutputMuxer))
      return Error("Ungültiger Wert für " + word);
    i += 2;
  }
  return middle;
}

// The quality must be a known name even when a command is given, although the command then
// replaces the preset. A preset passes through the same validation, so a changed template must
// obey those rules too; "small" comes out with "-crf" and "28" among its words.
Result<std::vector<std::string>> video_quality_presets(std::string_view quality,
                                                       const std::optional<std::string>& command) {
  const Json& presets = video_quality_preset_templates();
  auto found = presets.find(std::string(quality));
  if (found == presets.end()) return Error(kUnknownQuality);
  return validate_encoding_command(command ? *command : found->get_ref<const std::string&>());
}

// Null means the command is accepted; otherwise the result is the message to show.
Json validate_video_encoding_command(const std::string& command) {
  auto checked = validate_encoding_command(command);
  if (checked) return nullptr;
  return checked.error_message();
}

namespace conversion {

// Reuses a flag already registered under the id. If cancel() came first, that flag is raised and
// the job starts out cancelled; two jobs begun with one id share a flag, so one cancel reaches
// both.
Job Job::begin(std::optional<std::string> request_id) {
  std::string id = request_id ? std::move(*request_id) : new_uuid_string();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& flag = r.entries[id];
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  return Job(std::move(id), flag);
}

// Moving the shared pointer leaves `other` with a null flag, on which its destructor returns
// early, so a moved-from job does not remove the entry its successor still needs.
Job::Job(Job&& other) noexcept : id_(std::move(other.id_)), flag_(std::move(other.flag_)) {}

Job::~Job() {
  if (!flag_) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.entries.find(id_);
  // The flag is compared as well as the id. If two jobs share an id, the first to end erases the
  // entry, and a later begin may register a new flag under it; the second job must then leave that
  // newer entry alone.
  if (found != r.entries.end() && found->second == flag_) r.entries.erase(found);
}

// Creates the entry if there is none, which lets a cancel overtake its job. The raised flag stays
// until a job with this id ends, so a cancel that arrives after the end makes the next job with
// the same id start cancelled.
void cancel(const std::string& request_id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& flag = r.entries[request_id];
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  flag->store(true);
}

// A null flag stands for a run that cannot be cancelled.
Status check(const std::shared_ptr<const std::atomic<bool>>& flag) {
  if (flag && flag->load()) return Error(kConversionCancelled);
  return success();
}

}  // namespace conversion

Json cancel_media_conversion(const std::string& request_id) {
  conversion::cancel(request_id);
  return nullptr;
}

// Success here means that the tool ran to its end, not that it did its work: a failing exit status
// is returned in the ConversionRun and the caller must check it.
Result<ConversionRun> conversion_job_thread(const platform::Command& command,
                                            const std::shared_ptr<const std::atomic<bool>>& flag,
                                            ConversionRunOptions extra) {
  // Checked before the spawn, so a request that is already cancelled starts no process.
  if (flag && flag->load()) return Error(kConversionCancelled);
  platform::Command run = command;
  run.stdin_mode = platform::Stdio::Null;
  run.stdout_mode = platform::Stdio::Pipe;
  run.stderr_mode = platform::Stdio::Pipe;
  platform::RunOptions options;
  options.poll_interval = std::chrono::milliseconds(20);
  options.stdout_limit = 65536;
  options.stderr_limit = 65536;
  options.cancel_flag = flag;
  options.reap_cancelled_in_background = true;
  // Cancelled children are reaped in the background, so this callback can run after this function
  // has returned; it must own whatever it uses.
  options.after_killed_child_reaped = std::move(extra.after_kill);
  options.time_limit = extra.time_limit;
  auto outcome = platform::run_command(run, options);
  switch (outcome.end) {
    case platform::RunEnd::StartFailed:
      // Lets the caller tell a program that did not start from one that failed later, as both come
      // back as plain error texts.
      if (extra.start_failed) *extra.start_failed = true;
      return Error(outcome.error);
    case platform::RunEnd::Cancelled:
      return Error(kConversionCancelled);
    case platform::RunEnd::TimedOut:
      return Error(extra.timeout_message);
    case platform::RunEnd::Exited:
      return ConversionRun{std::move(outcome.out), std::move(outcome.err), outcome.status};
    case platform::RunEnd::WaitFailed:
      break;
  }
  return Error(outcome.error);
}

// A file that does not exist counts as removed, since a run can fail before ffmpeg creates its
// output. Other failures of unlink are handed to the background removal.
void discard_temporary_output(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  platform::remove_file_in_background(path);
}

// The number goes before the source's own extension: "clip.mov" gives "clip.mov.mp4" for 0 and
// "clip-1.mov.mp4" for 1. A leading dot does not start an extension, so ".clip" gives
// ".clip-1.mp4".
std::string mp4_output_name(std::string_view file_name, int n) {
  if (n == 0) return std::string(file_name) + ".mp4";
  auto dot = file_name.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot != 0;
  std::string stem(has_extension ? file_name.substr(0, dot) : file_name);
  std::string name = stem + "-" + std::to_string(n);
  if (has_extension) name += std::string(file_name.substr(dot));
  return name + ".mp4";
}

// Settles all that can fail cheaply, including a free target name, before the encode. The final
// name appears in the folder only through the rename, so no half-written file is ever seen under
// it.
Result<std::string> convert_video_file_to_mp4_with_command(
    const std::string& source, std::string_view quality, const std::optional<std::string>& command,
    const std::shared_ptr<const std::atomic<bool>>& flag) {
  if (auto checked = conversion::check(flag); !checked) return checked.error();
  if (!is_video_file(source)) return Error("MP4-Konvertierung unterstützt nur Videos");
  auto arguments = video_quality_presets(quality, command);
  if (!arguments) return arguments.error();
  const fs::path source_path(source);
  const std::string folder = source_path.parent_path().string();
  // A bare file name such as "clip.mov" has no parent path and is refused here.
  if (folder.empty()) return Error("Videoordner konnte nicht bestimmt werden");
  const std::string file_name = source_path.filename().string();
  if (file_name.empty()) return Error("Videodateiname konnte nicht bestimmt werden");

  // The result is a candidate, not a reservation: another program can take the name at any time,
  // which the rename below has to handle.
  auto free_name = [&](int from) -> std::optional<std::pair<int, std::string>> {
    for (int n = from; n <= 9999; ++n) {
      std::string candidate = folder + "/" + mp4_output_name(file_name, n);
      if (!platform::exists(candidate)) return std::pair{n, candidate};
    }
    return std::nullopt;
  };
  auto first = free_name(0);
  if (!first) return Error("Kein freier MP4-Dateiname gefunden");

  // Lies in the target folder so that the later step is a rename within one directory rather than
  // a copy. The ".mp4" ending lets ffmpeg choose the container.
  const std::string temp = folder + "/.mp4-" + new_uuid_string() + ".mp4";
  auto ffmpeg = media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  platform::Command encode = *ffmpeg;
  // "-n" keeps ffmpeg from overwriting a file, and "-v error" limits its output to the errors that
  // end up in the failure message. The checked words stand after the source, so ffmpeg reads them
  // as output options.
  encode.add_args({"-nostdin", "-n", "-v", "error", "-i"}).arg(source).add_args(*arguments).arg(temp);

  bool start_failed = false;
  ConversionRunOptions extra;
  // A pointer to a local is fine here because it is written before conversion_job_thread returns;
  // the callback below copies `temp` because it may outlive this function.
  extra.start_failed = &start_failed;
  // A killed ffmpeg may still create the file while it goes down: removed again once it is reaped.
  extra.after_kill = [temp] { discard_temporary_output(temp); };
  auto run = conversion_job_thread(encode, flag, std::move(extra));
  auto fail = [&](std::string message) -> Result<std::string> {
    discard_temporary_output(temp);
    return Error(std::move(message));
  };
  if (!run)
    return fail(start_failed ? "FFmpeg konnte nicht gestartet werden: " + run.error_message()
                             : run.error_message());
  if (!run->status.success()) {
    return fail("MP4-Konvertierung fehlgeschlagen: " +
                std::string(trim_unicode_whitespace(to_utf8_lossy(run->err))));
  }
  // Catches a cancel that came after ffmpeg had finished; past this point the result is kept.
  if (auto checked = conversion::check(flag); !checked) return fail(checked.error_message());

  // Never over a file that appeared while the encode ran: the next free name instead.
  std::optional<std::pair<int, std::string>> target = first;
  // If "clip.mov.mp4" appeared during the encode, the rename is refused and the search goes on
  // from 1 with "clip-1.mov.mp4". The number grows on each retry and free_name stops after 9999,
  // so the loop ends.
  for (;;) {
    if (!target) return fail("Kein freier MP4-Dateiname gefunden");
    auto renamed = platform::rename_file(temp, target->second, platform::Replace::Refused);
    if (renamed) break;
    // Just a taken name is worth another try; any other error would meet the next name as well.
    if (!platform::is_exists_error(renamed.error_message()))
      return fail("MP4 konnte nicht gespeichert werden: " + renamed.error_message());
    target = free_name(target->first + 1);
  }
  // The MP4 takes over the source's modification time. A failure here is ignored because the
  // finished file is already in place.
  if (auto st = platform::file_status(source))
    (void)platform::set_modified_time(target->second, st->modified);
  return target->second;
}

}  // namespace lumora::media
