/*
 * Opens the first camera libgphoto2 finds and serves listings, thumbnails, downloads and deletions
 * over its session. wait_for_device calls open_first_camera, keeps the result in held_ and hands
 * the same camera to later callers until forget drops it. Requests on a camera run one at a time
 * under its mutex, and split_handle turns a file's handle back into the folder and name the
 * library wants. Thumbnail, download and delete store their deadline in deadline_, where
 * cancel_when_late reads it during the library call. In these three a lost connection throws
 * DeviceInterrupted, while a request cancelled past its deadline returns an empty outcome.
 */
#include "import/iphone_gphoto2.h"

#include <fcntl.h>
#include <gphoto2/gphoto2.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/files.h"

namespace lumora::import {
namespace {

// Failures of the transport itself: the phone is gone or the bus refuses it.
bool is_connection_error(int rc) { return rc <= GP_ERROR_IO && rc >= GP_ERROR_IO_LOCK; }

// Falls back to the bare number when the library has no text, so -7 without a description would
// read "Fehler -7".
std::string gp_text(int rc) {
  const char* text = gp_result_as_string(rc);
  return text && *text ? text : "Fehler " + std::to_string(rc);
}

// Frees the list on every way out of a scope, including the exceptions walk throws halfway. The
// pointer stays null if gp_list_new fails, hence the test before freeing.
struct ListRef {
  CameraList* list = nullptr;
  ListRef() { gp_list_new(&list); }
  ~ListRef() {
    if (list) gp_list_free(list);
  }
};

// Starts empty because its users create the file differently, thumbnail in memory and download on
// a descriptor. Whoever releases the file early must set the pointer to null, or the destructor
// releases it again.
struct FileRef {
  CameraFile* file = nullptr;
  ~FileRef() {
    if (file) gp_file_unref(file);
  }
};

// Reverses the handle built in info: "/DCIM/100APPLE/IMG_0001.JPG" gives "/DCIM/100APPLE" and
// "IMG_0001.JPG". A slash at position 0 must yield "/" and not an empty folder, and a handle
// without a slash is taken as a name in the root.
std::pair<std::string, std::string> split_handle(const std::string& handle) {
  auto slash = handle.rfind('/');
  if (slash == std::string::npos) return {"/", handle};
  return {slash == 0 ? "/" : handle.substr(0, slash), handle.substr(slash + 1)};
}

// Owns the camera and its context from construction on. Public methods take the mutex, while the
// private helpers info and walk expect it to be held already, since locking this non-recursive
// mutex twice would deadlock.
class Gphoto2Camera : public CameraDevice {
 public:
  Gphoto2Camera(Camera* camera, GPContext* context) : camera_(camera), context_(context) {
    // The context keeps a raw pointer to this object, so the object must stay at its address for
    // as long as the context can call back.
    gp_context_set_cancel_func(context_, &Gphoto2Camera::cancel_when_late, this);
  }
  ~Gphoto2Camera() override {
    // The session is closed first, while the camera and the context it uses are both still
    // referenced.
    gp_camera_exit(camera_, context_);
    gp_camera_unref(camera_);
    gp_context_unref(context_);
  }

  std::string name() override {
    std::lock_guard lock(mutex_);
    CameraAbilities abilities{};
    if (gp_camera_get_abilities(camera_, &abilities) < GP_OK) return "";
    return abilities.model;
  }

  // PTP has no notion of a catalogue still being built: what the phone lists is all there is.
  std::int64_t catalog_percent() override { return 100; }

  // A locked or untrusting phone opens its session but shows no storage.
  bool locked() override {
    std::lock_guard lock(mutex_);
    // Clears the deadline of an earlier thumbnail, download or deletion, which would otherwise
    // cancel this query as soon as it had passed.
    deadline_.reset();
    CameraStorageInformation* storages = nullptr;
    int count = 0;
    int rc = gp_camera_get_storageinfo(camera_, &storages, &count, context_);
    // Freed before the result is examined, so the throw below cannot leak it; freeing null is
    // harmless.
    std::free(storages);
    if (is_connection_error(rc)) throw DeviceInterrupted(gp_text(rc));
    // Errors other than a lost connection count as locked too, as does a successful answer with
    // zero storages.
    return rc < GP_OK || count == 0;
  }

  std::vector<DeviceFile> media_files() override {
    std::lock_guard lock(mutex_);
    deadline_.reset();
    std::vector<DeviceFile> out;
    walk("/", false, 0, out);
    return out;
  }

  // Asks the device anew for one file, and gives none if it answers with an error other than a
  // lost connection.
  std::optional<DeviceFile> current(const std::string& handle) override {
    std::lock_guard lock(mutex_);
    deadline_.reset();
    auto [folder, name] = split_handle(handle);
    return info(folder, name);
  }

  // The device's own thumbnail, whatever size is asked: PTP offers one fixed, small preview.
  ThumbnailOutcome thumbnail(const DeviceFile& file, std::uint32_t, Clock::time_point deadline) override {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    auto [folder, name] = split_handle(file.handle);
    FileRef data;
    gp_file_new(&data.file);
    int rc =
        gp_camera_file_get(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_PREVIEW, data.file, context_);
    if (rc < GP_OK) {
      // Lateness is tested before the error code, because a cancelled call also ends in an error.
      // The empty outcome, with neither data nor error, is what marks a timeout.
      if (Clock::now() > deadline) return {};
      if (is_connection_error(rc)) throw DeviceInterrupted(gp_text(rc));
      return {std::nullopt, gp_text(rc)};
    }
    const char* bytes = nullptr;
    unsigned long size = 0;
    // Success without any bytes is reported as an error with an empty description, which keeps it
    // distinct from the timeout's empty outcome.
    if (gp_file_get_data_and_size(data.file, &bytes, &size) < GP_OK || !bytes || size == 0)
      return {std::nullopt, std::string()};
    // The bytes belong to the file object, so they are copied before it is released at the end of
    // the scope.
    return {std::string(bytes, size), std::nullopt};
  }

  DownloadOutcome download(const DeviceFile& file, const std::string& folder,
                           Clock::time_point deadline) override {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    auto [device_folder, name] = split_handle(file.handle);
    // The transfer goes to a temporary file, and store_download is called only once that file is
    // fully fetched and synced, so a broken transfer never reaches the final name.
    auto temp = platform::create_temp_file_in(folder, ".lumora-iphone");
    if (!temp) return {std::nullopt, temp.error_message()};
    int fd = ::open(temp->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      (void)platform::remove_file_if_present(*temp);
      return {std::nullopt, "Zieldatei konnte nicht geöffnet werden"};
    }
    FileRef target;
    if (gp_file_new_from_fd(&target.file, fd) < GP_OK) {
      ::close(fd);
      (void)platform::remove_file_if_present(*temp);
      return {std::nullopt, "Zieldatei konnte nicht geöffnet werden"};
    }
    // The file object owns the descriptor from here on and closes it when released.
    int rc = gp_camera_file_get(camera_, device_folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL,
                                target.file, context_);
    // The sync has to come before the release below, which closes the descriptor. It is skipped
    // when the transfer itself failed.
    bool synced = rc >= GP_OK && ::fsync(fd) == 0;
    gp_file_unref(target.file);
    // Keeps FileRef's destructor from releasing the same file a second time.
    target.file = nullptr;
    if (!synced) {
      (void)platform::remove_file_if_present(*temp);
      // A good transfer code here means the sync failed, a local problem that must not be reported
      // as the phone's. After that the order is as in thumbnail: late, disconnected, then any
      // other error.
      if (rc >= GP_OK) return {std::nullopt, "Zieldatei konnte nicht geschrieben werden"};
      if (Clock::now() > deadline) return {};
      if (is_connection_error(rc)) throw DeviceInterrupted(gp_text(rc));
      return {std::nullopt, gp_text(rc)};
    }
    auto stored = store_download(*temp, folder, safe_download_name(listed_filename(file)));
    if (!stored) return {std::nullopt, stored.error_message()};
    return {std::move(*stored), std::nullopt};
  }

  DeleteOutcome delete_files(const std::vector<DeviceFile>& files, Clock::time_point deadline) override {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
    DeleteOutcome outcome;
    for (const auto& file : files) {
      // Running late discards the counts gathered so far, although files earlier in the list may
      // already be gone from the phone.
      if (Clock::now() > deadline) return DeleteOutcome{};
      auto [folder, name] = split_handle(file.handle);
      int rc = gp_camera_file_delete(camera_, folder.c_str(), name.c_str(), context_);
      if (rc < GP_OK) {
        if (Clock::now() > deadline) return DeleteOutcome{};
        if (is_connection_error(rc)) throw DeviceInterrupted(gp_text(rc));
        // A file the device refuses is counted and the loop goes on; with three files and one
        // refusal the outcome is completed with failed at 1.
        ++outcome.failed;
      }
    }
    outcome.completed = true;
    return outcome;
  }

 private:
  // Runs inside a library call on the thread that already holds the mutex, so it reads deadline_
  // without locking. Without a deadline it never cancels.
  static GPContextFeedback cancel_when_late(GPContext*, void* data) {
    auto* self = static_cast<Gphoto2Camera*>(data);
    return self->deadline_ && Clock::now() > *self->deadline_ ? GP_CONTEXT_FEEDBACK_CANCEL
                                                              : GP_CONTEXT_FEEDBACK_OK;
  }

  // Queries one file's facts and fills just those the device marks as present, leaving the others
  // at their defaults.
  std::optional<DeviceFile> info(const std::string& folder, const std::string& name) {
    CameraFileInfo info{};
    int rc = gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(), &info, context_);
    if (rc < GP_OK) {
      if (is_connection_error(rc)) throw DeviceInterrupted(gp_text(rc));
      return std::nullopt;
    }
    DeviceFile f;
    // The root is dropped before joining, so a file there becomes "/name" and not "//name".
    f.handle = (folder == "/" ? "" : folder) + "/" + name;
    f.name = name;
    f.original_name = name;
    const auto& facts = info.file;
    // A time of zero counts as no date. Seconds become milliseconds, 1765000000 giving
    // 1765000000000, and the cast comes first so the product is computed in 64 bits.
    if ((facts.fields & GP_FILE_INFO_MTIME) && facts.mtime != 0)
      f.date_ms = static_cast<std::int64_t>(facts.mtime) * 1000;
    if (facts.fields & GP_FILE_INFO_SIZE) f.size = static_cast<std::int64_t>(facts.size);
    if (facts.fields & GP_FILE_INFO_WIDTH) f.width = facts.width;
    if (facts.fields & GP_FILE_INFO_HEIGHT) f.height = facts.height;
    if (facts.fields & GP_FILE_INFO_TYPE) {
      std::string mime = facts.type;
      // Every video type is folded into one identifier, so "video/quicktime" becomes
      // "public.movie"; other types keep their MIME text.
      f.type_identifier = mime.starts_with("video/") ? "public.movie" : mime;
    }
    return f;
  }

  // The files of every folder at or below a DCIM folder, each folder's files before its subfolders.
  void walk(const std::string& folder, bool in_dcim, int depth, std::vector<DeviceFile>& out) {
    if (in_dcim) {
      ListRef files;
      int rc = gp_camera_folder_list_files(camera_, folder.c_str(), files.list, context_);
      // Any error on a folder aborts the whole listing, whereas a single file whose facts cannot
      // be read is just left out.
      if (rc < GP_OK) throw DeviceInterrupted(gp_text(rc));
      for (int i = 0; i < gp_list_count(files.list); ++i) {
        const char* name = nullptr;
        gp_list_get_name(files.list, i, &name);
        if (!name) continue;
        if (auto f = info(folder, name)) out.push_back(std::move(*f));
      }
    }
    // Bounds the recursion: the root is depth 0, and a folder at depth 8 still lists its files but
    // not its subfolders.
    if (depth >= 8) return;
    ListRef folders;
    int rc = gp_camera_folder_list_folders(camera_, folder.c_str(), folders.list, context_);
    if (rc < GP_OK) throw DeviceInterrupted(gp_text(rc));
    std::vector<std::string> names;
    for (int i = 0; i < gp_list_count(folders.list); ++i) {
      const char* name = nullptr;
      gp_list_get_name(folders.list, i, &name);
      if (name) names.emplace_back(name);
    }
    for (const auto& name : names) {
      std::string sub = (folder == "/" ? "" : folder) + "/" + name;
      // Once below a folder named exactly "DCIM" the flag stays set. In "/store/DCIM/100APPLE"
      // files are collected from the second level down, not from "/" or "/store".
      walk(sub, in_dcim || name == "DCIM", depth + 1, out);
    }
  }

  Camera* camera_;
  GPContext* context_;
  std::mutex mutex_;  // libgphoto2 talks to one camera from one thread at a time
  // Written under the mutex at the start of a request; empty means the request may take as long as
  // it needs.
  std::optional<Clock::time_point> deadline_;
};

// The first camera on the bus with its session open; null when there is none or it is not ready
// yet (a locked phone that has not trusted this computer refuses the session). `on_bus` tells the
// two apart.
std::shared_ptr<CameraDevice> open_first_camera(bool& on_bus) {
  on_bus = false;
  GPContext* context = gp_context_new();
  if (!context) return nullptr;
  ListRef found;
  // Covers both an empty bus and a failed detection, so either one leaves on_bus false and ends
  // the caller's wait.
  if (gp_camera_autodetect(found.list, context) <= 0) {
    gp_context_unref(context);
    return nullptr;
  }
  on_bus = true;
  const char* model = nullptr;
  const char* port = nullptr;
  gp_list_get_name(found.list, 0, &model);
  gp_list_get_value(found.list, 0, &port);
  Camera* camera = nullptr;
  if (gp_camera_new(&camera) < GP_OK) {
    gp_context_unref(context);
    return nullptr;
  }
  bool configured = false;
  CameraAbilitiesList* abilities = nullptr;
  GPPortInfoList* ports = nullptr;
  // Each step runs only if the ones before it succeeded, and lists that were never created stay
  // null for the cleanup below.
  if (model && port && gp_abilities_list_new(&abilities) >= GP_OK &&
      gp_abilities_list_load(abilities, context) >= GP_OK && gp_port_info_list_new(&ports) >= GP_OK &&
      gp_port_info_list_load(ports) >= GP_OK) {
    int m = gp_abilities_list_lookup_model(abilities, model);
    int p = gp_port_info_list_lookup_path(ports, port);
    CameraAbilities a{};
    GPPortInfo info;
    configured = m >= 0 && p >= 0 && gp_abilities_list_get_abilities(abilities, m, &a) >= GP_OK &&
                 gp_camera_set_abilities(camera, a) >= GP_OK &&
                 gp_port_info_list_get_info(ports, p, &info) >= GP_OK &&
                 gp_camera_set_port_info(camera, info) >= GP_OK;
  }
  if (abilities) gp_abilities_list_free(abilities);
  if (ports) gp_port_info_list_free(ports);
  // No session is open on this path, so the references are dropped without gp_camera_exit. On
  // success both pass to Gphoto2Camera.
  if (!configured || gp_camera_init(camera, context) < GP_OK) {
    gp_camera_unref(camera);
    gp_context_unref(context);
    return nullptr;
  }
  return std::make_shared<Gphoto2Camera>(camera, context);
}

}  // namespace

std::shared_ptr<CameraDevice> Gphoto2Connector::wait_for_device(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // The held camera is returned without being probed, so a new one is opened only after
      // forget.
      if (held_) return held_;
    }
    bool on_bus = false;
    if (auto camera = open_first_camera(on_bus)) {
      std::lock_guard lock(mutex_);
      // The mutex is free while a camera is being opened, so another thread may have stored one
      // meanwhile; the first one stays and both callers share it.
      if (!held_) held_ = std::move(camera);
      return held_;
    }
    // Only a phone that is there but not yet ready is worth waiting for; with none attached the
    // answer is "no phone" at once, not after the whole wait.
    auto now = Clock::now();
    if (!on_bus || now >= deadline) return nullptr;
    // The last sleep is cut to the time left: with a limit of 1200 ms and a poll of 500, quick
    // attempts are followed by sleeps of about 500, 500 and 200 ms. A limit of 0 still gets one
    // attempt.
    std::this_thread::sleep_for(std::min<Clock::duration>(poll_, deadline - now));
  }
}

void Gphoto2Connector::forget(const std::shared_ptr<CameraDevice>& device) {
  std::lock_guard lock(mutex_);
  // The comparison protects a newer camera from a caller still holding an older one. The session
  // closes when the last shared owner lets go.
  if (held_ == device) held_.reset();
}

}  // namespace lumora::import
