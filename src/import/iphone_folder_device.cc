/*
 * Plays a phone from a folder whose device.json lists the files and scripts delays, errors and
 * broken connections. FolderConnector hands out one FolderDevice while that manifest exists; the
 * device reads the manifest again for each request and lets FolderManifest interpret it. A
 * malformed manifest or a scripted interruption is thrown as DeviceInterrupted, while ordinary
 * failures come back in the outcome structs. A file's handle is its position in the `files` list,
 * and a deletion rewrites that list, so a position belongs to the manifest it was read from.
 */
#include "import/iphone_folder_device.h"

#include <filesystem>
#include <thread>

#include "core/json.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora::import {
namespace {

namespace fs = std::filesystem;

// Never returns, so the readers below can use a value right after its type check.
[[noreturn]] void broken(const std::string& what) { throw DeviceInterrupted("device.json: " + what); }

// A missing key and an explicit null both mean "not given"; a value of the wrong type ends the
// request instead of being ignored. The three readers below keep the same rule.
std::optional<std::string> text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) broken(std::string("`") + key + "` ist kein Text");
  return it->get<std::string>();
}

// A number written with a fraction, even 3.0, is refused here; number_at takes both forms.
std::optional<std::int64_t> integer_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) broken(std::string("`") + key + "` ist keine ganze Zahl");
  return it->get<std::int64_t>();
}

double number_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return 0;
  if (!it->is_number()) broken(std::string("`") + key + "` ist keine Zahl");
  return it->get<double>();
}

bool flag_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) broken(std::string("`") + key + "` ist kein Wahrheitswert");
  return it->get<bool>();
}

// A path inside the folder: relative and without "..", so the stand-in never touches other files.
std::string inside(const std::string& folder, const std::string& relative) {
  // The check goes by path component: "DCIM/../x.jpg" is refused, while a name such as "a..b.jpg"
  // passes.
  fs::path p(relative);
  if (relative.empty() || p.is_absolute()) broken("ungültiger Pfad " + relative);
  for (const auto& part : p) {
    if (part == "..") broken("ungültiger Pfad " + relative);
  }
  return folder + "/" + relative;
}

}  // namespace

const Json& FolderManifest::files() const {
  // Static, so that the returned reference outlives the call. Otherwise the reference points into
  // `document` and lasts only as long as the manifest does.
  static const Json none = Json::array();
  auto it = document.find("files");
  if (it == document.end()) return none;
  if (!it->is_array()) broken("`files` ist keine Liste");
  return *it;
}

// The result is in milliseconds. A request without an entry does not wait, and a negative number
// counts as 0.
std::chrono::milliseconds FolderManifest::delay(const char* request) const {
  auto it = document.find("delays");
  if (it == document.end() || !it->is_object()) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::max<std::int64_t>(0, integer_at(*it, request).value_or(0)));
}

// The scripted text itself becomes the exception's reason, which the session puts into its
// interruption reply.
void FolderManifest::maybe_interrupt(const char* request) const {
  auto it = document.find("interrupt");
  if (it == document.end() || !it->is_object()) return;
  if (auto reason = text_at(*it, request)) throw DeviceInterrupted(*reason);
}

// Null means that no such file exists: the handle is not a number or lies past the end of the
// list. The pointer leads into `document`, so it must not be used after the manifest is gone or
// its list is replaced.
const Json* FolderManifest::entry(const std::string& handle) const {
  std::size_t index = 0;
  try {
    index = std::stoul(handle);
  } catch (const std::exception&) {
    return nullptr;
  }
  const Json& list = files();
  if (index >= list.size()) return nullptr;
  if (!list[index].is_object()) broken("Eintrag " + handle + " ist kein Objekt");
  return &list[index];
}

DeviceFile FolderManifest::file(const Json& entry, std::size_t index) const {
  DeviceFile f;
  auto path = text_at(entry, "path");
  if (!path) broken("Eintrag ohne `path`");
  std::string full = inside(folder, *path);
  f.handle = std::to_string(index);
  f.name = fs::path(*path).filename().string();
  f.original_name = text_at(entry, "originalName").value_or(f.name);
  f.date_ms = integer_at(entry, "createdAt");
  // The size comes from the file on disk, not from the manifest. If the file disappears or changes
  // its length after the listing, the size differs and same_listed_file refuses it.
  if (auto st = platform::file_status(full)) f.size = st->size;
  f.width = integer_at(entry, "width").value_or(0);
  f.height = integer_at(entry, "height").value_or(0);
  f.duration = number_at(entry, "duration");
  f.type_identifier = text_at(entry, "type").value_or("");
  return f;
}

// One unusable entry breaks the whole listing, so a mistake in the manifest shows up instead of
// silently hiding a file.
std::vector<DeviceFile> FolderManifest::media_files() const {
  std::vector<DeviceFile> out;
  const Json& list = files();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object()) broken("Eintrag " + std::to_string(i) + " ist kein Objekt");
    out.push_back(file(list[i], i));
  }
  return out;
}

std::string FolderManifest::name() const { return text_at(document, "name").value_or(""); }
std::int64_t FolderManifest::catalog_percent() const {
  return integer_at(document, "catalogPercent").value_or(100);
}
bool FolderManifest::locked() const { return flag_at(document, "locked"); }
std::optional<std::string> FolderManifest::text(const Json& object, const char* key) {
  return text_at(object, key);
}
bool FolderManifest::flag(const Json& object, const char* key) { return flag_at(object, key); }
std::string FolderManifest::path_inside(const std::string& relative) const {
  return inside(folder, relative);
}

// The folder is kept beside the document because the paths of the entries are resolved against it.
FolderManifest parse_folder_manifest(std::string_view text, std::string folder) {
  auto document = parse_json_unique_keys(text);
  if (!document) broken(document.error_message());
  if (!document->is_object()) broken("kein Objekt");
  return FolderManifest{std::move(*document), std::move(folder)};
}

namespace {

FolderManifest read_manifest(const std::string& folder) {
  auto text = platform::read_regular_file(folder + "/device.json", platform::kSettingsFileLimit);
  // An unreadable manifest in the middle of a request counts as a broken connection.
  if (!text) throw DeviceInterrupted(text.error_message());
  return parse_folder_manifest(*text, folder);
}

// Waits out a scripted delay; false when it runs past the deadline (the device never answered).
bool wait_delay(std::chrono::milliseconds delay, Clock::time_point deadline) {
  // With a delay of 5 s and a deadline 2 s away this sleeps 2 s and answers false; a delay that
  // ends exactly at the deadline still counts as answered.
  auto done = Clock::now() + delay;
  std::this_thread::sleep_until(std::min(done, deadline));
  return done <= deadline;
}

// The folder path and the deletion lock are its only state, so an edit to device.json takes effect
// with the next request.
class FolderDevice : public CameraDevice {
 public:
  explicit FolderDevice(std::string folder) : folder_(std::move(folder)) {}

  std::string name() override { return read_manifest(folder_).name(); }
  std::int64_t catalog_percent() override { return read_manifest(folder_).catalog_percent(); }
  bool locked() override { return read_manifest(folder_).locked(); }

  std::vector<DeviceFile> media_files() override {
    auto manifest = read_manifest(folder_);
    // A listing has no deadline, so the full delay is slept. The interruption comes after it here,
    // whereas the other requests break off before they wait.
    std::this_thread::sleep_for(manifest.delay("list"));
    manifest.maybe_interrupt("list");
    return manifest.media_files();
  }

  std::optional<DeviceFile> current(const std::string& handle) override {
    auto manifest = read_manifest(folder_);
    const Json* entry = manifest.entry(handle);
    if (!entry) return std::nullopt;
    // entry has already parsed this handle, so std::stoul cannot throw here.
    return manifest.file(*entry, std::stoul(handle));
  }

  // The outcome has three failure forms: both members empty when the deadline passed, an empty
  // error text when there is no description, and the scripted text of `thumbnailError`.
  ThumbnailOutcome thumbnail(const DeviceFile& file, std::uint32_t max_pixels,
                             Clock::time_point deadline) override {
    auto manifest = read_manifest(folder_);
    manifest.maybe_interrupt("thumbnail");
    if (!wait_delay(manifest.delay("thumbnail"), deadline)) return {};
    const Json* entry = manifest.entry(file.handle);
    if (!entry) return {std::nullopt, std::string()};
    if (auto error = text_at(*entry, "thumbnailError")) return {std::nullopt, *error};
    auto source = text_at(*entry, "thumbnail");
    // Without a separate preview image the media file itself is scaled down.
    if (!source) source = text_at(*entry, "path");
    auto image = thumbnail_of_file(inside(folder_, source.value_or("")), max_pixels);
    // A file the device cannot preview gives no description, as a phone would.
    if (!image) return {std::nullopt, std::string()};
    return {std::move(*image), std::nullopt};
  }

  DownloadOutcome download(const DeviceFile& file, const std::string& folder,
                           Clock::time_point deadline) override {
    auto manifest = read_manifest(folder_);
    manifest.maybe_interrupt("download");
    if (!wait_delay(manifest.delay("download"), deadline)) return {};
    const Json* entry = manifest.entry(file.handle);
    if (!entry) return {std::nullopt, std::string()};
    if (auto error = text_at(*entry, "downloadError")) return {std::nullopt, *error};
    std::string source = inside(folder_, text_at(*entry, "path").value_or(""));
    if (!platform::is_regular_file(source)) return {std::nullopt, "Datei fehlt auf dem Gerät"};
    // The copy is made inside the target folder under a temporary name, so a half-written file
    // never carries the final name.
    auto temp = platform::create_temp_file_in(folder, ".lumora-iphone");
    if (!temp) return {std::nullopt, temp.error_message()};
    if (auto copied = platform::copy_file_contents(source, *temp); !copied) {
      (void)platform::remove_file_if_present(*temp);
      return {std::nullopt, copied.error_message()};
    }
    // store_download removes the temporary file itself when it fails, so only the copy step above
    // has to clean up.
    auto stored = store_download(*temp, folder, safe_download_name(listed_filename(file)));
    if (!stored) return {std::nullopt, stored.error_message()};
    return {std::move(*stored), std::nullopt};
  }

  DeleteOutcome delete_files(const std::vector<DeviceFile>& files, Clock::time_point deadline) override {
    // Deleting reads device.json, changes the list and writes it back. Two deletions running at
    // once would each write a list that still holds the other's files.
    std::lock_guard lock(delete_mutex_);
    auto manifest = read_manifest(folder_);
    manifest.maybe_interrupt("delete");
    if (!wait_delay(manifest.delay("delete"), deadline)) return {};
    DeleteOutcome outcome;
    outcome.completed = true;
    // A scripted error ends the request before any file is touched. `completed` is already true,
    // since the device did answer.
    if (auto error = text_at(manifest.document, "deleteError")) {
      outcome.error = *error;
      return outcome;
    }
    // Marks positions instead of removing entries at once, because removing one would shift the
    // positions that the remaining handles refer to.
    std::vector<bool> gone(manifest.files().size(), false);
    for (const auto& file : files) {
      const Json* entry = manifest.entry(file.handle);
      if (!entry || flag_at(*entry, "deleteFails")) {
        ++outcome.failed;
        continue;
      }
      std::string path = inside(folder_, text_at(*entry, "path").value_or(""));
      if (!platform::remove_file_if_present(path)) {
        ++outcome.failed;
        continue;
      }
      gone[std::stoul(file.handle)] = true;
    }
    // The remaining entries keep their order but move up: once entry 0 is gone, the old entry 1
    // has handle "0". An older listing's handle "1" then leads to the next file, which the session
    // notices by comparing the facts.
    Json kept = Json::array();
    const Json& list = manifest.files();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!gone[i]) kept.push_back(list[i]);
    }
    // `list` refers to the array being replaced here, so this has to come after the loop.
    manifest.document["files"] = std::move(kept);
    // The files are already removed at this point, so a failed write is thrown as an interruption
    // rather than counted in `failed`.
    if (auto written = platform::write_file_atomically(folder_ + "/device.json", manifest.document.dump(2));
        !written)
      throw DeviceInterrupted(written.error_message());
    return outcome;
  }

 private:
  std::string folder_;
  std::mutex delete_mutex_;
};

}  // namespace

// Looks for the manifest at least once, even with a limit of 0. While the manifest stays, the same
// object is returned, which the session relies on when it compares an id's device with the current
// one. After the manifest was seen missing, its return yields a new object, and ids from before no
// longer resolve.
std::shared_ptr<CameraDevice> FolderConnector::wait_for_device(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (platform::is_regular_file(folder_ + "/device.json")) {
        if (!held_) held_ = std::make_shared<FolderDevice>(folder_);
        return held_;
      }
      // The manifest went away: the phone was unplugged.
      held_.reset();
    }
    // No phone at all: said at once, like the real connector does. A folder that exists is a
    // phone being attached, worth the wait.
    if (!platform::is_directory(folder_) || Clock::now() >= deadline) return nullptr;
    // Sleeps without the lock, so forget and other waiting callers can get in between two looks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void FolderConnector::forget(const std::shared_ptr<CameraDevice>& device) {
  std::lock_guard lock(mutex_);
  // Only the device still held is dropped; a late report about an earlier one leaves its successor
  // in place.
  if (held_ == device) held_.reset();
}

}  // namespace lumora::import
