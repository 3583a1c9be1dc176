// The iPhone commands: listing the recent media of an attached phone, thumbnails, downloads into a
// folder and deletions on the phone, over the device bridge (iphone_bridge.h), with a memory of
// downloaded files in the catalogue table iphone_downloads. The commands import nothing themselves:
// the front-end refreshes or imports the destination folder afterwards.
//
// One process-wide reader-writer lock guards the bridge: a listing rebuilds the bridge's id table and
// holds it exclusively; thumbnails, downloads and deletions hold it shared and may run side by side.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::import {

// One file of a listing. Unlike other results it keeps the bridge's camelCase keys.
struct IPhoneFile {
  std::string id;
  std::string filename;
  std::int64_t created_at = 0;  // milliseconds since 1970, 0 = none
  std::int64_t file_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double duration = 0;
  bool is_video = false;
  std::optional<bool> downloaded;  // absent reads as false
};

struct IPhoneListing {
  std::optional<std::string> device_name;
  std::optional<std::uint64_t> catalog_percent;
  std::optional<std::vector<IPhoneFile>> files;
  std::optional<std::string> error;
};

struct IPhoneImageData {
  std::optional<std::string> data;
  std::optional<std::string> error;
};

// Reading: keys exact, unknown keys ignored, every IPhoneFile key but `downloaded` required
// ("missing field `…`"), a wrong type fails with the reader's type text. Throws Error.
void from_json(const Json& json, IPhoneFile& file);
void from_json(const Json& json, IPhoneListing& listing);
void from_json(const Json& json, IPhoneImageData& image);
void to_json(Json& json, const IPhoneFile& file);
void to_json(Json& json, const IPhoneListing& listing);

// The six facts joined by U+001F: lower-case file name, date, size, width, height, "true"/"false".
std::string iphone_download_fingerprint(const IPhoneFile& file);

// The calls into the device bridge: the bridge's own functions, or stand-ins in tests.
struct IPhoneBridgeCalls {
  std::function<char*()> list;
  std::function<char*(const char* id, std::uint32_t width, std::uint32_t height)> thumbnail;
  std::function<char*(const char* const* ids, std::size_t count, const char* destination)> download;
  std::function<char*(const char* const* ids, std::size_t count)> remove;
  std::function<void(char*)> free;

  static IPhoneBridgeCalls device();
};

// The bridge lock with its mark for a call that ended abnormally while holding it exclusively. The
// first taker after such an end does not call the bridge: the mark is cleared and the taker is told
// to fail with kIPhoneRestartMessage.
class IPhoneBridgeLock {
 public:
  class Shared {
   public:
    explicit Shared(IPhoneBridgeLock& lock) : lock_(lock.mutex_), usable_(!lock.mark_.exchange(false)) {}
    // False when the mark was set: the bridge must not be called.
    bool usable() const { return usable_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    bool usable_;
  };
  class Exclusive {
   public:
    explicit Exclusive(IPhoneBridgeLock& lock)
        : lock_(lock.mutex_),
          mark_(lock.mark_),
          usable_(!lock.mark_.exchange(false)),
          exceptions_(std::uncaught_exceptions()) {}
    // Leaving by an exception is the abnormal end that marks the lock.
    ~Exclusive() {
      if (std::uncaught_exceptions() > exceptions_) mark_ = true;
    }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;
    bool usable() const { return usable_; }

   private:
    std::unique_lock<std::shared_mutex> lock_;
    std::atomic<bool>& mark_;
    bool usable_;
    int exceptions_;
  };

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> mark_{false};
};

inline constexpr const char* kIPhoneRestartMessage =
    "Die iPhone-Verbindung wird nach einem vorherigen Fehler neu gestartet. Bitte erneut versuchen.";

struct IPhoneBridge {
  IPhoneBridgeCalls calls = IPhoneBridgeCalls::device();
  IPhoneBridgeLock lock;
};

// The bridge every command uses unless given another.
IPhoneBridge& process_iphone_bridge();

// The reply as text, released in every case: "Die iPhone-Verbindung lieferte keine Antwort." for
// none, "Die iPhone-Verbindung lieferte ungültigen Text." for text that is not UTF-8.
Result<std::string> take_bridge_reply(char* reply, const IPhoneBridgeCalls& calls);

Result<IPhoneListing> iphone_list_files(const CatalogState& state,
                                        IPhoneBridge& bridge = process_iphone_bridge());
Result<std::string> iphone_thumbnail(const std::string& item_id, std::uint32_t width, std::uint32_t height,
                                     IPhoneBridge& bridge = process_iphone_bridge());
Result<std::uint64_t> iphone_download_files(const std::vector<std::string>& item_ids,
                                            const std::string& destination,
                                            const std::optional<std::vector<IPhoneFile>>& files,
                                            const CatalogState& state,
                                            IPhoneBridge& bridge = process_iphone_bridge());
Result<std::uint64_t> iphone_delete_files(const std::vector<std::string>& item_ids,
                                          IPhoneBridge& bridge = process_iphone_bridge());

}  // namespace lumora::import
