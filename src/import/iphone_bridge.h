// The device bridge to an attached iPhone: five plain functions whose replies are JSON texts that the
// caller hands back to lmi_iphone_free. Replies:
//   listing    {"deviceName","catalogPercent","files":[{"id","filename","createdAt","fileSize","width",
//              "height","duration","isVideo"}]}
//   thumbnail  {"data": Base64} or {"error"}
//   download   {"downloaded","failed":[…]} or {"error","failed":[…]} or {"error"}
//   deletion   {"deleted"} or {"error"}
// Ids are "file-N", positions in the last listing. Before a file is downloaded or deleted, the device's
// file is checked against what the listing showed of it; a file that changed since is refused rather
// than acted on.
//
// The device is the first camera that libgphoto2 finds (PTP), unless LUMORA_IPHONE_FOLDER names a
// folder that stands in for a phone (see iphone_folder_device.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "import/iphone_device.h"

extern "C" {
char* lmi_iphone_list(void);
char* lmi_iphone_thumbnail(const char* id, std::uint32_t width, std::uint32_t height);
char* lmi_iphone_download(const char* const* ids, std::size_t count, const char* destination);
char* lmi_iphone_delete(const char* const* ids, std::size_t count);
void lmi_iphone_free(char* reply);
}

namespace lumora::import {

inline constexpr std::string_view kNoDeviceMessage =
    "Kein aktives iPhone gefunden. Per USB verbinden, entsperren und diesem Computer vertrauen.";
inline constexpr std::string_view kLockedMessage =
    "Das iPhone ist gesperrt. Bitte entsperren und verbunden lassen.";
inline constexpr std::string_view kChangedMessage =
    "Die Dateien auf dem iPhone haben sich seit dem Laden der Liste geändert. Bitte Liste aktualisieren.";
inline constexpr std::string_view kDeleteTimeoutMessage =
    "Das iPhone hat das Löschen nicht rechtzeitig bestätigt. Bitte Liste aktualisieren.";

// How long the bridge waits for the device.
struct BridgeWaits {
  std::chrono::milliseconds device{15'000};
  std::chrono::milliseconds thumbnail{30'000};
  std::chrono::milliseconds download{300'000};
  std::chrono::milliseconds deletion{90'000};
};

// One connection to the device for the life of the process, with the id table of the last listing.
// Every function answers with the reply text.
class IPhoneSession {
 public:
  explicit IPhoneSession(std::unique_ptr<DeviceConnector> connector, BridgeWaits waits = {});

  std::string list();
  std::string thumbnail(std::string_view id, std::uint32_t width, std::uint32_t height);
  std::string download(const std::vector<std::string>& ids, const std::string& destination);
  std::string remove(const std::vector<std::string>& ids);

 private:
  struct Listed {
    std::shared_ptr<CameraDevice> device;
    DeviceFile file;
  };
  // The device after the session check, or null with the error reply set.
  std::shared_ptr<CameraDevice> ready_device(std::string& error_reply);
  // The listed file under `id`, when it belongs to `device`.
  std::optional<DeviceFile> resolve(std::string_view id, const std::shared_ptr<CameraDevice>& device);
  // Runs one request; a broken connection becomes the interruption reply and lets go of the device.
  std::string guarded(const std::function<std::string(std::shared_ptr<CameraDevice>&)>& request);

  std::unique_ptr<DeviceConnector> connector_;
  BridgeWaits waits_;
  std::mutex files_mutex_;  // the table only; never held while the device works
  std::map<std::string, Listed, std::less<>> files_by_id_;
};

// The session the five functions use, made on first use.
IPhoneSession& process_iphone_session();

// The earliest date a listing shows: three calendar months before `now` in local time, the day
// clamped to the end of a shorter month.
std::int64_t listing_cutoff_ms(std::chrono::system_clock::time_point now);

}  // namespace lumora::import
