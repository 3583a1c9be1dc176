/*
 * Serves listing, thumbnail, download and deletion requests for an attached phone and answers each
 * with a JSON text. The C functions at the end turn their arguments into C++ values, call the one
 * process-wide session and copy its reply into malloc memory. Inside the session a request runs
 * under guarded, gets a usable device from ready_device and then works on the ids of the last
 * listing. That table is the only link from an id to a device file, so list has to run before the
 * other three can find anything.
 */
#include "import/iphone_bridge.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "core/base64.h"
#include "core/json.h"
#include "core/utf8.h"
#include "import/iphone_folder_device.h"
#include "import/iphone_gphoto2.h"

namespace lumora::import {
namespace {

// Json::dump throws on text that is not valid UTF-8; the fixed fallback still gives the caller a
// well-formed error reply.
std::string reply_text(const Json& reply) {
  try {
    return reply.dump();
  } catch (const std::exception&) {
    return R"({"error":"JSON-Fehler"})";
  }
}

std::string error_reply(std::string_view message) {
  return reply_text(Json{{"error", std::string(message)}});
}

std::string file_id(std::size_t n) { return "file-" + std::to_string(n); }

// month0 counts from 0 as tm_mon does, so 1 is February. 2000 and 2024 are leap years, 1900 is
// not.
int days_in_month(int year, int month0) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month0 == 1 && leap ? 29 : days[month0];
}

}  // namespace

std::int64_t listing_cutoff_ms(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // In January 2024 this gives 0 - 3 = -3, which becomes month 9 of 2023, October.
  int month = local.tm_mon - 3;
  int year = local.tm_year + 1900;
  if (month < 0) {
    month += 12;
    year -= 1;
  }
  local.tm_year = year - 1900;
  local.tm_mon = month;
  // 31 May would go back to 31 February, which mktime carries over into March; the clamp makes it
  // the 28th or 29th.
  local.tm_mday = std::min(local.tm_mday, days_in_month(year, month));
  // Summer time may have begun or ended in between, so mktime decides it afresh for the earlier
  // date and the clock time stays the same.
  local.tm_isdst = -1;
  std::time_t cut = std::mktime(&local);
  // The broken-down time holds whole seconds only, so the milliseconds of `now` are added back.
  auto sub_second =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return static_cast<std::int64_t>(cut) * 1000 + sub_second;
}

IPhoneSession::IPhoneSession(std::unique_ptr<DeviceConnector> connector, BridgeWaits waits)
    : connector_(std::move(connector)), waits_(waits) {}

// On failure `error` receives a finished JSON reply, not a bare message, so callers return it
// unchanged. The lock state is asked on each request because a phone can lock between two of them.
std::shared_ptr<CameraDevice> IPhoneSession::ready_device(std::string& error) {
  auto device = connector_->wait_for_device(waits_.device);
  if (!device) {
    error = error_reply(kNoDeviceMessage);
    return nullptr;
  }
  if (device->locked()) {
    error = error_reply(kLockedMessage);
    return nullptr;
  }
  return device;
}

// Answers with a copy, so the lock is released before the caller talks to the device. An id listed
// on an earlier connection finds nothing, because its entry holds a different device object.
std::optional<DeviceFile> IPhoneSession::resolve(std::string_view id,
                                                 const std::shared_ptr<CameraDevice>& device) {
  std::lock_guard lock(files_mutex_);
  auto it = files_by_id_.find(id);
  if (it == files_by_id_.end() || it->second.device != device) return std::nullopt;
  return it->second.file;
}

// The request stores its device through the reference, which tells the code after the handlers
// what to forget. An exception that is not a std::exception leaves `reason` empty and gets the
// general wording.
std::string IPhoneSession::guarded(
    const std::function<std::string(std::shared_ptr<CameraDevice>&)>& request) {
  std::shared_ptr<CameraDevice> device;
  std::string reason;
  try {
    return request(device);
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  if (device) connector_->forget(device);
  if (reason.empty()) reason = "unbekannter Fehler";
  return error_reply("Die iPhone-Verbindung wurde unterbrochen: " + to_utf8_lossy(reason));
}

std::string IPhoneSession::list() {
  return guarded([&](std::shared_ptr<CameraDevice>& device) {
    std::string error;
    device = ready_device(error);
    if (!device) return error;
    {
      std::lock_guard lock(files_mutex_);
      // Old ids stop resolving before the new enumeration starts, so a listing that breaks off
      // leaves an empty table rather than outdated entries.
      files_by_id_.clear();
    }
    std::int64_t cutoff = listing_cutoff_ms(std::chrono::system_clock::now());
    Json files = Json::array();
    std::map<std::string, Listed, std::less<>> table;
    for (auto& file : device->media_files()) {
      // Files without a date stay in the listing and show createdAt 0.
      if (file.date_ms && *file.date_ms < cutoff) continue;
      // The number counts the files kept so far: if the second of three files is too old, the
      // other two become file-0 and file-1.
      std::string id = file_id(table.size());
      files.push_back(Json{{"id", id},
                           {"filename", to_utf8_lossy(listed_filename(file))},
                           {"createdAt", file.date_ms.value_or(0)},
                           {"fileSize", file.size},
                           {"width", file.width},
                           {"height", file.height},
                           {"duration", file.duration},
                           {"isVideo", listed_is_video(file)}});
      // Moved only now, since the JSON entry above still reads `file`.
      table.emplace(std::move(id), Listed{device, std::move(file)});
    }
    std::string name = device->name();
    Json reply{{"deviceName", name.empty() ? std::string("iPhone") : to_utf8_lossy(name)},
               {"catalogPercent", std::max<std::int64_t>(0, device->catalog_percent())},
               {"files", std::move(files)}};
    {
      // The new table goes live only after the last device call has succeeded; the lock covers
      // just the move.
      std::lock_guard lock(files_mutex_);
      files_by_id_ = std::move(table);
    }
    return reply_text(reply);
  });
}

std::string IPhoneSession::thumbnail(std::string_view id, std::uint32_t width, std::uint32_t height) {
  return guarded([&](std::shared_ptr<CameraDevice>& device) {
    std::string error;
    device = ready_device(error);
    if (!device) return error;
    auto file = resolve(id, device);
    if (!file)
      return error_reply("Die Datei ist auf dem iPhone nicht mehr verfügbar. Bitte Liste aktualisieren.");
    // The larger side decides, with 80 as the floor: 0 x 0 asks for 80 pixels, 200 x 120 for 200.
    std::uint32_t max_pixels = std::max({80u, width, height});
    auto outcome = device->thumbnail(*file, max_pixels, Clock::now() + waits_.thumbnail);
    if (outcome.data) return reply_text(Json{{"data", base64_encode(*outcome.data)}});
    // An empty error text and a wait that ran out both fall through to the general message.
    if (outcome.error && !outcome.error->empty()) return error_reply(to_utf8_lossy(*outcome.error));
    return error_reply("Vorschau vom iPhone konnte nicht geladen werden.");
  });
}

std::string IPhoneSession::download(const std::vector<std::string>& ids, const std::string& destination) {
  return guarded([&](std::shared_ptr<CameraDevice>& device) {
    std::string error;
    device = ready_device(error);
    if (!device) return error;
    std::error_code ec;
    if (destination.empty() || !std::filesystem::is_directory(destination, ec) ||
        ::access(destination.c_str(), W_OK) != 0)
      return error_reply("Der gewählte Zielordner ist nicht beschreibbar.");
    std::int64_t downloaded = 0;
    bool changed = false;
    Json failed = Json::array();
    // One file's failure does not stop the rest, and each file gets the full waits_.download for
    // itself.
    for (const auto& id : ids) {
      auto listed = resolve(id, device);
      auto now = listed ? device->current(listed->handle) : std::nullopt;
      if (!listed || !now) {
        // A file that can no longer be found is reported by its id; the later failures are
        // reported by name.
        failed.push_back(to_utf8_lossy(id));
        continue;
      }
      std::string original =
          listed->original_name.empty() ? "Ohne Name" : to_utf8_lossy(listed->original_name);
      if (!same_listed_file(*listed, *now)) {
        changed = true;
        failed.push_back(original);
        continue;
      }
      auto outcome = device->download(*now, destination, Clock::now() + waits_.download);
      if (outcome.file_name) {
        ++downloaded;
      } else {
        failed.push_back(original);
      }
    }
    // One stored file is enough for the success form, with the others under `failed`. The message
    // about changed files appears only when nothing was stored.
    if (downloaded > 0) return reply_text(Json{{"downloaded", downloaded}, {"failed", std::move(failed)}});
    std::string message =
        changed ? std::string(kChangedMessage) : "Keine Datei konnte vom iPhone geladen werden.";
    return reply_text(Json{{"error", message}, {"failed", std::move(failed)}});
  });
}

std::string IPhoneSession::remove(const std::vector<std::string>& ids) {
  return guarded([&](std::shared_ptr<CameraDevice>& device) {
    std::string error;
    device = ready_device(error);
    if (!device) return error;
    std::vector<DeviceFile> files;
    bool changed = false;
    for (const auto& id : ids) {
      auto listed = resolve(id, device);
      auto now = listed ? device->current(listed->handle) : std::nullopt;
      // A file that is already gone is left out of the request and of the count in the reply.
      if (!listed || !now) continue;
      if (!same_listed_file(*listed, *now)) changed = true;
      files.push_back(std::move(*now));
    }
    if (files.empty())
      return error_reply("Keine der ausgewählten Dateien ist noch auf dem iPhone verfügbar.");
    // Deleting is final: when any chosen file is no longer the one the user saw, nothing is deleted.
    if (changed) return error_reply(kChangedMessage);
    // One deadline covers the whole batch. The error is looked at before `completed`, so a text
    // from the device wins over the timeout message.
    auto outcome = device->delete_files(files, Clock::now() + waits_.deletion);
    if (outcome.error) {
      return error_reply(outcome.error->empty() ? std::string("Löschen auf dem iPhone fehlgeschlagen.")
                                                : to_utf8_lossy(*outcome.error));
    }
    // Without an answer nobody knows what was deleted; counting the files as deleted would be a guess.
    if (!outcome.completed) return error_reply(kDeleteTimeoutMessage);
    // This also keeps the unsigned subtraction below from wrapping. With four files and one
    // failure the reply says 3 deleted.
    if (outcome.failed >= files.size())
      return error_reply("Keine der ausgewählten Dateien konnte auf dem iPhone gelöscht werden.");
    return reply_text(Json{{"deleted", static_cast<std::int64_t>(files.size() - outcome.failed)}});
  });
}

IPhoneSession& process_iphone_session() {
  // A static local is initialised once even when several threads arrive together. The environment
  // variable is therefore read on the first call only, and the kind of device stays fixed
  // afterwards.
  static IPhoneSession* session = [] {
    const char* folder = std::getenv("LUMORA_IPHONE_FOLDER");
    std::unique_ptr<DeviceConnector> connector;
    if (folder && *folder) {
      connector = std::make_unique<FolderConnector>(folder);
    } else {
      connector = std::make_unique<Gphoto2Connector>();
    }
    // Lives until the process ends, like the device connection it holds.
    return new IPhoneSession(std::move(connector));
  }();
  return *session;
}

}  // namespace lumora::import

namespace {

// Uses malloc because lmi_iphone_free releases the reply with std::free. The copy includes the
// terminating zero; null means that memory ran out.
char* to_reply(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A null array or a null entry becomes an empty id instead of being read, and the list still has
// `count` entries.
std::vector<std::string> id_list(const char* const* ids, std::size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(ids && ids[i] ? ids[i] : "");
  return out;
}

}  // namespace

extern "C" {

char* lmi_iphone_list(void) { return to_reply(lumora::import::process_iphone_session().list()); }

char* lmi_iphone_thumbnail(const char* id, std::uint32_t width, std::uint32_t height) {
  return to_reply(lumora::import::process_iphone_session().thumbnail(id ? id : "", width, height));
}

char* lmi_iphone_download(const char* const* ids, std::size_t count, const char* destination) {
  return to_reply(
      lumora::import::process_iphone_session().download(id_list(ids, count), destination ? destination : ""));
}

char* lmi_iphone_delete(const char* const* ids, std::size_t count) {
  return to_reply(lumora::import::process_iphone_session().remove(id_list(ids, count)));
}

// Null is accepted, since std::free ignores it. A reply may be handed back only once.
void lmi_iphone_free(char* reply) { std::free(reply); }
}
