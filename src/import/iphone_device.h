// What the iPhone bridge needs of a device: its files, their thumbnails, downloads and deletions.
// Two kinds exist: the phone itself over PTP (libgphoto2) and a folder that stands in for a phone in
// tests and when trying the application without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::import {

using Clock = std::chrono::steady_clock;

// One media file as the device reports it.
struct DeviceFile {
  std::string handle;                   // how the device finds the file again; opaque to the session
  std::string original_name;            // the name the file had when it was taken; may be empty
  std::string name;                     // the device's own name for it; may be empty
  std::optional<std::int64_t> date_ms;  // creation date, else modification date; none without a date
  std::int64_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;
  std::string type_identifier;  // "public.movie" and the like; a video's contains "movie"
};

// The name a listing shows: the original name, else the device's name, else "Ohne Name".
std::string listed_filename(const DeviceFile& file);
// A video when its type identifier contains "movie" or its original name ends in ".mov" or ".mp4" in
// any letter case.
bool listed_is_video(const DeviceFile& file);

// The facts a listing showed of a file (name, date, size, dimensions, kind); a file whose facts
// differ is another file.
bool same_listed_file(const DeviceFile& a, const DeviceFile& b);

// Thrown while talking to a device when the connection breaks; the text is the reason.
class DeviceInterrupted : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The end of a device request, or what came of it. An error text may be empty: the device gave no
// description.
struct ThumbnailOutcome {
  std::optional<std::string> data;  // the image bytes
  std::optional<std::string> error;
};
struct DownloadOutcome {
  std::optional<std::string> file_name;  // the name under which the file was stored
  std::optional<std::string> error;      // neither: the wait ran out
};
struct DeleteOutcome {
  bool completed = false;  // false: the device did not answer within the wait
  std::optional<std::string> error;
  std::size_t failed = 0;  // files the device reported as not deleted
};

class CameraDevice {
 public:
  virtual ~CameraDevice() = default;
  virtual std::string name() = 0;  // empty when the device has none
  virtual std::int64_t catalog_percent() = 0;
  virtual bool locked() = 0;
  // Every media file, in the device's enumeration order.
  virtual std::vector<DeviceFile> media_files() = 0;
  // The file under `handle` as the device has it now; none when there is none.
  virtual std::optional<DeviceFile> current(const std::string& handle) = 0;
  virtual ThumbnailOutcome thumbnail(const DeviceFile& file, std::uint32_t max_pixels,
                                     Clock::time_point deadline) = 0;
  // Stores the file in `folder` without replacing anything there.
  virtual DownloadOutcome download(const DeviceFile& file, const std::string& folder,
                                   Clock::time_point deadline) = 0;
  virtual DeleteOutcome delete_files(const std::vector<DeviceFile>& files, Clock::time_point deadline) = 0;
};

// Finds the first device and follows it until it goes away.
class DeviceConnector {
 public:
  virtual ~DeviceConnector() = default;
  // The device held now, or the first one that becomes ready within `limit`; null when none does.
  virtual std::shared_ptr<CameraDevice> wait_for_device(std::chrono::milliseconds limit) = 0;
  // Lets go of `device` after its connection broke, so that the next call looks for a device again.
  virtual void forget(const std::shared_ptr<CameraDevice>& device) = 0;
};

// ---- helpers both kinds of device use --------------------------------------------------------------

// A name from the device as a file name in a folder of ours: no folder parts, never "." or "..".
std::string safe_download_name(std::string_view name);

// Moves the finished temporary file `temp_path` into `folder` as `name`, or "stem (1).ext",
// "stem (2).ext" … when that is taken; never replaces a file. The stored name, or the system's error
// (the temporary file is then removed).
Result<std::string> store_download(const std::string& temp_path, const std::string& folder,
                                   const std::string& name);

// An image file as a JPEG whose longer side is at most `max_pixels` (scaled down, never up).
Result<std::string> thumbnail_of_file(const std::string& path, std::uint32_t max_pixels);

}  // namespace lumora::import
