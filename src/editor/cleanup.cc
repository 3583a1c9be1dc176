#include "editor/cleanup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "catalog/catalog_state.h"
#include "editor/file_server_seam.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "media/child_processes.h"
#include "platform/files.h"
#include "platform/volumes.h"

namespace lumora::editor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreparationRunning =
    "Bitte die laufende Editorvorbereitung vor der Bereinigung beenden.";

using Components = std::vector<std::string_view>;

bool within(const Components& outer, const Components& inner) {
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (outer[i] != inner[i]) return false;
  return true;
}

// The final file name of a path, as a path library gives it: none for "/", "." or a path ending in "..".
std::optional<std::string_view> final_name(std::string_view path) {
  auto parts = path_components(path);
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

// The trust rules of volume_is_online, with each volume folder examined once per clean-up.
class VolumeTrust {
 public:
  VolumeTrust() : bases_(platform::default_mount_bases()), volumes_(bases_) {
    if (const char* home = std::getenv("HOME")) home_ = home;
    const char* temp = std::getenv("TMPDIR");
    temp_ = temp && *temp ? temp : "/tmp";
    for (const auto& base : bases_) base_parts_.push_back(path_components(base.folder));
    home_parts_ = path_components(home_);
    temp_parts_ = path_components(temp_);
  }
  // The parts point into the members.
  VolumeTrust(const VolumeTrust&) = delete;
  VolumeTrust& operator=(const VolumeTrust&) = delete;

  bool online(std::string_view path) {
    const Components parts = path_components(path);
    for (const auto& base : base_parts_) {
      if (within(base, parts))
        return platform::volume_folder_of(path, bases_).has_value() && volumes_.available(path);
    }
    return within(home_parts_, parts) || within(temp_parts_, parts);
  }

 private:
  std::vector<platform::MountBase> bases_;
  platform::VolumeCheck volumes_;
  std::string home_;
  std::string temp_;
  std::vector<Components> base_parts_;
  Components home_parts_;
  Components temp_parts_;
};

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A folder opened from its parent without following a link in its place, with its entries.
class OpenFolder {
 public:
  OpenFolder(int parent_fd, const char* name)
      : fd_(::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
        error_(fd_ < 0 ? errno : 0) {}
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  int fd() const { return fd_; }
  // Why it could not be opened or read, for the system's text.
  int error() const { return error_ ? error_ : EIO; }

  // Every name but "." and ".."; nothing when the folder cannot be opened or read. Read from the
  // descriptor itself: a directory stream around it would look at the descriptor again first.
  std::optional<std::vector<std::string>> names() {
    if (fd_ < 0) return std::nullopt;
    constexpr std::size_t kBufferSize = 32'768;
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    std::vector<std::string> out;
    for (;;) {
      const ssize_t filled = ::getdents64(fd_, buffer.get(), kBufferSize);
      if (filled < 0 && errno == EINTR) continue;
      if (filled < 0) {
        error_ = errno;
        return std::nullopt;
      }
      if (filled == 0) return out;
      for (ssize_t at = 0; at < filled;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") out.emplace_back(name);
        at += entry->d_reclen;
      }
    }
  }

 private:
  int fd_;
  int error_;
};

// The byte count of a package folder that holds package files only, as regular files; nothing when
// it holds anything else, is a link, or cannot be read whole.
std::optional<std::uint64_t> package_bytes(int root_fd, const std::string& name) {
  OpenFolder open(root_fd, name.c_str());
  auto names = open.names();
  if (!names) return std::nullopt;
  std::uint64_t bytes = 0;
  for (const auto& name : *names) {
    if (!is_package_file_name(name)) return std::nullopt;
    auto st = platform::file_status_at(open.fd(), name.c_str(), platform::Links::NoFollow);
    if (!st || !st->is_regular_file()) return std::nullopt;
    bytes += static_cast<std::uint64_t>(st->size);
  }
  return bytes;
}

Status remove_tree_at(int parent_fd, const std::string& name) {
  OpenFolder open(parent_fd, name.c_str());
  auto names = open.names();
  if (!names) return Error(editor_data::error_text(open.error()));
  for (const auto& entry : *names) {
    auto st = platform::file_status_at(open.fd(), entry.c_str(), platform::Links::NoFollow);
    if (!st) {
      if (errno == ENOENT) continue;
      return Error(editor_data::error_text(errno));
    }
    if (st->is_directory()) {
      if (auto removed = remove_tree_at(open.fd(), entry); !removed) return removed;
    } else if (::unlinkat(open.fd(), entry.c_str(), 0) != 0 && errno != ENOENT) {
      return Error(editor_data::error_text(errno));
    }
  }
  if (::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) return Error(editor_data::error_text(errno));
  return success();
}

std::string item_text(const Json& item, const char* key) {
  auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::uint64_t item_bytes(const Json& item) {
  auto found = item.find("bytes");
  if (found == item.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return 0;
}

// The packages of a root that could replace one another: by final file name, size and second. A
// path without a final name matches only another without one; no file name holds "/".
std::string replacement_key(std::string_view source, const PackageStamp& stamp) {
  auto name = final_name(source);
  std::string key(name ? *name : "/");
  key.push_back('\0');
  key.append(reinterpret_cast<const char*>(&stamp.size), sizeof stamp.size);
  key.append(reinterpret_cast<const char*>(&stamp.seconds), sizeof stamp.seconds);
  return key;
}

PackageStamp stamp_of(const editor_data::FingerprintNumbers& numbers) {
  return PackageStamp{numbers.size, numbers.nanoseconds / 1'000'000'000};
}

// Runs work(i) for every i below count, on up to four threads (this one among them) when there is
// enough of it. The first exception is thrown here once every thread has stopped.
template <class Work>
void for_each_index(std::size_t count, Work&& work) {
  constexpr std::size_t kChunk = 8;
  constexpr unsigned kMostThreads = 4;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({kMostThreads, cores, (count + kChunk - 1) / kChunk});
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto share = [&] {
    try {
      for (std::size_t begin; !failed && (begin = next.fetch_add(kChunk)) < count;) {
        for (std::size_t i = begin; i < std::min(begin + kChunk, count); ++i) work(i);
      }
    } catch (...) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(share);
      } catch (const std::system_error&) {
        break;  // fewer threads then; this one does the rest
      }
    }
    share();
  }
  if (failure) std::rethrow_exception(failure);
}

// What a source path shows without following a final link.
struct SourceStatus {
  std::optional<platform::FileStatus> status;
  int error = 0;  // why there is none
};

// The local candidates of a root, in listing order.
class LocalSearch {
 public:
  LocalSearch(const fs::path& settings_path, const fs::path& root)
      : settings_path_(settings_path),
        root_(root),
        root_fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        packages_(editor_data::list_packages_remembered(root)) {
    const std::size_t count = packages_.size();
    stamps_.reserve(count);
    bucket_of_.reserve(count);
    std::unordered_map<std::string, std::size_t> buckets;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& numbers = packages_[i]->numbers;
      stamps_.push_back(numbers ? std::optional(stamp_of(*numbers)) : std::nullopt);
      std::size_t bucket = kNoBucket;
      if (stamps_[i]) {
        auto [it, added] =
            buckets.try_emplace(replacement_key(packages_[i]->entry.source, *stamps_[i]), by_file_.size());
        if (added) by_file_.emplace_back();
        bucket = it->second;
        by_file_[bucket].push_back(i);
      }
      bucket_of_.push_back(bucket);
    }
    // Each source is looked at once, without following a link: that tells whether it is gone, and
    // for a source that is no link it is the status its store is made from as a replacement.
    sources_.resize(count);
    for_each_index(count, [&](std::size_t i) {
      auto status = platform::file_status(packages_[i]->entry.source, platform::Links::NoFollow);
      sources_[i] = {status, status ? 0 : errno};
    });
    current_ = std::make_unique<std::atomic<Verdict>[]>(count);
  }

  std::vector<AnalysisCleanupItem> candidates() {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < packages_.size(); ++i) {
      if (source_gone(i) && trust_.online(packages_[i]->entry.source) && stamps_[i]) pending.push_back(i);
    }
    // Each of them costs a lookup of every file of its replacement and of its own folder; the
    // lookups do not wait for one another, so a few threads share them.
    std::vector<std::optional<Found>> found(pending.size());
    for_each_index(pending.size(), [&](std::size_t k) { found[k] = found_locally(pending[k]); });
    // The file server is asked one package after another, in listing order.
    std::vector<AnalysisCleanupItem> out;
    auto server = file_server();
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (!found[k]) continue;
      const auto& package = packages_[pending[k]]->entry;
      const std::string& replacement_source = packages_[found[k]->replacement]->entry.source;
      auto on_server = server->fetch_server_package(settings_path_, replacement_source);
      if (!on_server || !*on_server) continue;
      out.push_back(AnalysisCleanupItem{package.folder.filename().string(), std::string(kLocalLocation),
                                        package.source, replacement_source, found[k]->bytes});
    }
    return out;
  }

 private:
  enum Verdict : signed char { Unknown, No, Yes };
  static constexpr std::size_t kNoBucket = static_cast<std::size_t>(-1);

  // A package whose source is gone from a trusted disk that passes every local rule.
  struct Found {
    std::size_t replacement = 0;
    std::uint64_t bytes = 0;
  };

  // Nothing stands at the path, not even a dangling link, and the path was answered "not found" (a
  // folder we may not read proves nothing). Where nothing stands at the path itself, following
  // links gives the same answer, so the one lookup tells both.
  bool source_gone(std::size_t i) const { return !sources_[i].status && sources_[i].error == ENOENT; }

  // Safe to run for several packages at once.
  std::optional<Found> found_locally(std::size_t i) {
    auto replacement = only_replacement(i);
    if (!replacement) return std::nullopt;
    // A package folder that is a link is refused here (opened without following it); the local
    // folder is looked at before the file server is asked, which costs a round trip.
    auto bytes = package_bytes(root_fd_.fd, packages_[i]->entry.folder.filename().string());
    if (!bytes) return std::nullopt;
    return Found{*replacement, *bytes};
  }

  // The one other package of the same file that is the complete current package of a file there now.
  std::optional<std::size_t> only_replacement(std::size_t i) {
    std::optional<std::size_t> found;
    for (std::size_t r : by_file_[bucket_of_[i]]) {
      if (same_path_components(packages_[r]->entry.folder.native(), packages_[i]->entry.folder.native()))
        continue;
      if (!is_current_and_ready(r)) continue;
      if (found) return std::nullopt;
      found = r;
    }
    return found;
  }

  // Two threads may draw the same verdict at once; it is the same verdict.
  bool is_current_and_ready(std::size_t r) {
    if (current_[r].load(std::memory_order_relaxed) == Unknown) {
      const auto& package = packages_[r]->entry;
      const auto& status = sources_[r].status;
      // Nothing at the path: following links finds nothing either. A link is followed to its file.
      std::optional<Result<editor_data::Store>> store;
      if (status) {
        store = status->is_symlink() ? editor_data::Store::make(root_, package.source)
                                     : editor_data::Store::make(root_, package.source, *status);
      }
      const bool yes = store && *store &&
                       same_path_components((*store)->folder().native(), package.folder.native()) &&
                       package_ready_remembered(**store);
      current_[r].store(yes ? Yes : No, std::memory_order_relaxed);
    }
    return current_[r].load(std::memory_order_relaxed) == Yes;
  }

  const fs::path& settings_path_;
  const fs::path& root_;
  Fd root_fd_;
  std::vector<std::shared_ptr<const editor_data::KnownPackage>> packages_;
  std::vector<std::optional<PackageStamp>> stamps_;
  std::vector<std::vector<std::size_t>> by_file_;
  std::vector<std::size_t> bucket_of_;
  std::vector<SourceStatus> sources_;
  std::unique_ptr<std::atomic<Verdict>[]> current_;
  VolumeTrust trust_;
};

bool contains(const std::vector<std::string>& keys, std::string_view key) {
  for (const auto& k : keys)
    if (k == key) return true;
  return false;
}

}  // namespace

void to_json(Json& out, const AnalysisCleanupItem& item) {
  out = Json::object();
  out["key"] = item.key;
  out["location"] = item.location;
  out["source"] = item.source;
  out["replacement"] = item.replacement;
  out["bytes"] = item.bytes;
}

void to_json(Json& out, const AnalysisCleanupResult& result) {
  out = Json::object();
  out["items"] = result.items;
  out["deleted"] = result.deleted;
  out["errors"] = result.errors;
}

std::optional<PackageStamp> parse_package_fingerprint(std::string_view fingerprint) {
  auto numbers = editor_data::fingerprint_numbers(fingerprint);
  if (!numbers) return std::nullopt;
  return stamp_of(*numbers);
}

bool volume_is_online(std::string_view path) { return VolumeTrust().online(path); }

bool is_package_file_name(std::string_view name) {
  for (std::string_view fixed : {"source.json", "waveform.bin", "waveform-partial.bin", "cutpoints.bin",
                                 "video-info.json", "server-analysis.txt", "relocation-pending.json"}) {
    if (name == fixed) return true;
  }
  auto all_of = [](std::string_view text, auto test) {
    for (char c : text)
      if (!test(c)) return false;
    return true;
  };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  constexpr std::string_view sync = "server-sync-", frame = "frame-";
  if (name.size() == sync.size() + 64 + 4 && name.starts_with(sync) && name.ends_with(".txt"))
    return all_of(name.substr(sync.size(), 64), hex);
  if (name.size() > frame.size() + 4 && name.starts_with(frame) && name.ends_with(".jpg"))
    return all_of(name.substr(frame.size(), name.size() - frame.size() - 4), digit);
  return false;
}

void add_server_reply(const Json& reply, const std::string& server_id, AnalysisCleanupResult& result) {
  if (!reply.is_object()) return;
  for (auto [member, into] : {std::pair{"items", &result.items}, std::pair{"deleted", &result.deleted}}) {
    auto list = reply.find(member);
    if (list == reply.end() || !list->is_array()) continue;
    for (const auto& element : *list) {
      AnalysisCleanupItem item;
      if (element.is_object()) {
        item.key = item_text(element, "key");
        item.source = item_text(element, "source");
        item.replacement = item_text(element, "replacement");
        item.bytes = item_bytes(element);
      }
      item.location = server_id;
      into->push_back(std::move(item));
    }
  }
}

Status remove_package_folder(const fs::path& root, const std::string& name) {
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.fd < 0) return Error(editor_data::error_text(errno));
  return remove_tree_at(root_fd.fd, name);
}

namespace analysis_cleanup {

Result<AnalysisCleanupResult> run(const fs::path& settings_path, const fs::path& root,
                                  const std::vector<std::string>& keys) {
  if (media::preparation_status_snapshot().running) return Error(std::string(kPreparationRunning));
  AnalysisCleanupResult result;
  result.items = LocalSearch(settings_path, root).candidates();
  for (const auto& item : result.items) {
    if (!contains(keys, std::string(kLocalLocation) + ":" + item.key)) continue;
    // Checked again right before: a disk plugged back in or a file put back since keeps its package.
    if (platform::file_status(item.source) || !VolumeTrust().online(item.source)) continue;
    if (auto removed = remove_package_folder(root, item.key); !removed) return removed.error();
    result.deleted.push_back(item);
  }

  auto server = file_server();
  auto servers = server->read_settings(settings_path);
  if (!servers) return servers.error();
  for (const auto& configured : *servers) {
    if (!configured.enabled || !configured.analysis_enabled) continue;
    const std::string prefix = configured.id + ":";
    Json server_keys = Json::array();
    for (const auto& key : keys)
      if (key.starts_with(prefix)) server_keys.push_back(key.substr(prefix.size()));
    Json request = Json::object();
    request["action"] = "cleanup";
    request["keys"] = std::move(server_keys);
    auto reply = server->request(configured.id, request);
    if (!reply) {
      result.errors.push_back(configured.name + ": " + reply.error_message());
      continue;
    }
    add_server_reply(*reply, configured.id, result);
  }
  return result;
}

}  // namespace analysis_cleanup

namespace commands {

Result<AnalysisCleanupResult> analysis_cleanup(std::vector<std::string> keys, const CatalogState& state) {
  return editor::analysis_cleanup::run(file_server_settings_path(state), editor_data::root(state), keys);
}

}  // namespace commands

}  // namespace lumora::editor
