// A folder that stands in for an iPhone, for tests and for trying the application without a phone.
// LUMORA_IPHONE_FOLDER names the folder; the phone is attached while the folder holds "device.json":
//
//   {
//     "name": "iPhone von Kim",            optional; none or "" lists as "iPhone"
//     "catalogPercent": 100,               optional, default 100
//     "locked": false,                     optional
//     "delays": {"list": 0, "thumbnail": 0, "download": 0, "delete": 0},   milliseconds, optional
//     "interrupt": {"download": "Kabel gezogen"},   optional: that request breaks with this reason
//     "deleteError": "…",                  optional: the device refuses every deletion with this text
//     "files": [                           the phone's media in its enumeration order
//       {"path": "DCIM/100APPLE/IMG_0001.JPG",   relative to the folder; the size is the file's own
//        "originalName": "IMG_0001.JPG",   optional, default the last part of the path
//        "createdAt": 1765000000000,       optional, milliseconds since 1970; none: the file has no date
//        "width": 4032, "height": 3024, "duration": 0, "type": "public.jpeg",   optional
//        "thumbnail": "thumbs/IMG_0001.jpg",   optional: the image the thumbnail is made of
//        "thumbnailError": "…", "downloadError": "…",   optional; "" is an error without description
//        "deleteFails": true}              optional: the device reports this file as not deleted
//     ]
//   }
//
// A device finds its files by position, as a phone that enumerates its media again for each request
// would: a file added at the front moves every later file one place on. A delay longer than the
// bridge's wait behaves as a device that never answers. Deleting removes the file and its entry.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

#include "import/iphone_device.h"

namespace lumora::import {

// The manifest as the stand-in reads it, for every request anew. Each accessor throws
// DeviceInterrupted("device.json: …") for a field of the wrong type or a path that leaves the folder.
struct FolderManifest {
  Json document;
  std::string folder;

  const Json& files() const;
  std::vector<DeviceFile> media_files() const;
  std::chrono::milliseconds delay(const char* request) const;
  // A request scripted to break does so here.
  void maybe_interrupt(const char* request) const;
  // The entry of a handle (its position), or null for a handle that names none.
  const Json* entry(const std::string& handle) const;
  DeviceFile file(const Json& entry, std::size_t index) const;
  std::string name() const;
  std::int64_t catalog_percent() const;
  bool locked() const;
  static std::optional<std::string> text(const Json& object, const char* key);
  static bool flag(const Json& object, const char* key);
  // A path inside the folder: relative and without "..", so the stand-in never touches other files.
  std::string path_inside(const std::string& relative) const;
};

// The text of "device.json": a JSON object without repeated keys, or DeviceInterrupted.
FolderManifest parse_folder_manifest(std::string_view text, std::string folder);

class FolderConnector : public DeviceConnector {
 public:
  explicit FolderConnector(std::string folder) : folder_(std::move(folder)) {}
  std::shared_ptr<CameraDevice> wait_for_device(std::chrono::milliseconds limit) override;
  void forget(const std::shared_ptr<CameraDevice>& device) override;

 private:
  std::string folder_;
  std::mutex mutex_;
  std::shared_ptr<CameraDevice> held_;
};

}  // namespace lumora::import
