/*
 * Turns job records into JSON and back, keeps two copies of each on disk and lists those of the
 * open catalogue. Writing runs from job_json through job_file_text to save_job; reading runs from
 * affinity_jobs through parse_job to job_from. The small readers below throw Error, and
 * catch_error turns that into a Result before it leaves parse_job. The listing looks only at the
 * central folder, never at the copies in the project folders. The content hash and the quality
 * names keep no state and touch no job.
 */
#include "affinity/job.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "core/json_errors.h"
#include "platform/files.h"

namespace lumora::affinity {
namespace fs = std::filesystem;
namespace {

// Job files are ours, but they sit where other programs can write: keep the reader's stack bounded.
constexpr int kMaxJobDepth = 64;

// Expects the groups 8-4-4-4-12 with dashes at 8, 13, 18 and 23. Because save_job builds a file
// name from the id, this also keeps slashes and dots out of it. The version digit is not looked
// at.
bool is_lower_uuid(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The reference points into the object, which must outlive it. A key holding null counts as
// present and is left to the type check that follows.
const Json& required(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw Error(std::string("missing field `") + key + "`");
  return *it;
}

std::string text_of(const Json& value) {
  if (!value.is_string()) throw Error(json_type_error(value, "a string"));
  return value.get<std::string>();
}

// A missing key and null both mean none; any other value that is not a string is an error, not
// none.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return text_of(*it);
}

// The parser stores 7 as unsigned and -7 as signed, and is_number_integer is true for both, so the
// unsigned case is split off and range-checked before the cast. 9223372036854775808 is refused,
// and so is a float such as 5.0.
std::int64_t i64_of(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX))
      throw Error("invalid value: integer `" + value.dump() + "`, expected i64");
    return static_cast<std::int64_t>(v);
  }
  throw Error(json_type_error(value, "i64"));
}

std::uint32_t u32_of(const Json& value) {
  auto v = read_u64_value(value);
  if (v > UINT32_MAX) throw Error("invalid value: integer `" + value.dump() + "`, expected u32");
  return static_cast<std::uint32_t>(v);
}

// Throws at the first bad field, so the order of the reads decides which error is reported. Absent
// optional fields keep the defaults of AffinityJob, for example 1 for next_snapshot. A null
// "output" means none, but a null "retained_closed" is refused.
AffinityJob job_from(const Json& object) {
  if (!object.is_object()) throw Error(json_type_error(object, "struct AffinityJob"));
  AffinityJob job;
  job.id = text_of(required(object, "id"));
  job.catalog = text_of(required(object, "catalog"));
  job.asset_id = i64_of(required(object, "asset_id"));
  job.source = text_of(required(object, "source"));
  job.directory = text_of(required(object, "directory"));
  job.input = text_of(required(object, "input"));
  job.work = text_of(required(object, "work"));
  if (auto it = object.find("output"); it != object.end() && !it->is_null()) {
    if (!it->is_array()) throw Error(json_type_error(*it, "a tuple of size 2"));
    if (it->size() != 2)
      throw Error("invalid length " + std::to_string(it->size()) + ", expected a tuple of size 2");
    job.output = std::make_pair(text_of((*it)[0]), text_of((*it)[1]));
  }
  job.af_destination = optional_text(object, "af_destination");
  job.last_output = optional_text(object, "last_output");
  if (auto it = object.find("next_snapshot"); it != object.end()) job.next_snapshot = u32_of(*it);
  job.saved_work_hash = optional_text(object, "saved_work_hash");
  if (auto it = object.find("retained_closed"); it != object.end()) {
    if (!it->is_boolean()) throw Error(json_type_error(*it, "a boolean"));
    job.retained_closed = it->get<bool>();
  }
  // Checked last, so a missing or mistyped field is reported before a malformed id.
  if (!is_lower_uuid(job.id))
    throw Error("invalid value: string " + Json(job.id).dump() + ", expected a UUID");
  return job;
}

// Writes the high half of each byte first: 0xA7 becomes "a7".
std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

// Writes every key, with null for an empty optional, which job_from reads back as none. A field
// added here needs its reader there, or it is lost on the next load.
Json job_json(const AffinityJob& job) {
  Json out = Json::object();
  out["id"] = job.id;
  out["catalog"] = job.catalog;
  out["asset_id"] = job.asset_id;
  out["source"] = job.source;
  out["directory"] = job.directory;
  out["input"] = job.input;
  out["work"] = job.work;
  out["output"] = job.output ? Json::array({job.output->first, job.output->second}) : Json(nullptr);
  out["af_destination"] = optional_json(job.af_destination);
  out["last_output"] = optional_json(job.last_output);
  out["next_snapshot"] = job.next_snapshot;
  out["saved_work_hash"] = optional_json(job.saved_work_hash);
  out["retained_closed"] = job.retained_closed;
  return out;
}

Result<std::string> job_file_text(const AffinityJob& job) {
  return catch_error([&] { return job_json(job).dump(2); });
}

Result<AffinityJob> parse_job(std::string_view text) {
  auto parsed = parse_json_bounded(text, kMaxJobDepth);
  if (!parsed) return parsed.error();
  return catch_error([&] { return job_from(*parsed); });
}

std::string jobs_folder(const CatalogState& state) {
  return (fs::path(state.catalog_caches_dir) / "affinity-jobs").string();
}

// The text is made before any file is touched, so a record that cannot be serialised leaves both
// copies as they were.
Status save_job(const CatalogState& state, const AffinityJob& job) {
  auto text = job_file_text(job);
  if (!text) return text.error();
  if (auto written = platform::write_file_atomically(fs::path(job.directory) / "lumora-auftrag.json", *text);
      !written) {
    return written;
  }
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(jobs_folder(state), ec);
  if (ec) return Error(ec.message());
  return platform::write_file_atomically(fs::path(jobs_folder(state)) / (job.id + ".json"), *text);
}

Result<std::vector<AffinityJob>> affinity_jobs(const CatalogState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto cache_id = catch_error([&] { return catalog_cache_id(*db); });
  if (!cache_id) return cache_id.error();
  std::string folder = jobs_folder(state);
  // Without the folder there are no jobs to list, which is an empty result and not a failure.
  if (!platform::file_status(folder)) return std::vector<AffinityJob>{};
  auto dir = platform::open_dir(folder);
  if (!dir) return Error(std::strerror(errno));
  std::vector<AffinityJob> jobs;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // reset each round because the file reads in between may have set it.
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Error(std::strerror(errno));
      break;
    }
    std::string name = entry->d_name;
    if (fs::path(name).extension() != ".json") continue;
    auto text = platform::read_file(fs::path(folder) / name);
    if (!text) return text.error();
    auto job = parse_job(*text);
    // The catalogue is known only after parsing, so one unreadable file ends the whole listing,
    // whichever catalogue it belongs to. The message names it.
    if (!job) return Error("Affinity-Auftragsdatei " + name + " ist beschädigt: " + job.error_message());
    if (job->catalog == *cache_id) jobs.push_back(std::move(*job));
  }
  // Comparing paths puts "/a/b" before "/a-b/c", because "a" sorts before "a-b"; plain strings
  // would order them the other way round.
  std::stable_sort(jobs.begin(), jobs.end(), [](const AffinityJob& a, const AffinityJob& b) {
    return fs::path(a.source) < fs::path(b.source);
  });
  return jobs;
}

Result<Json> affinity_jobs_command(CatalogState& state) {
  auto jobs = affinity_jobs(state);
  if (!jobs) return jobs.error();
  Json list = Json::array();
  for (const auto& job : *jobs) list.push_back(job_json(job));
  return list;
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file.
Result<std::string> file_hash(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(std::strerror(errno));
  // Closes the descriptor on every return below, including the error paths.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return Error("SHA-256 nicht verfügbar");
  std::vector<unsigned char> buffer(65536);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return Error(std::strerror(errno));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  // The array has room for the largest digest; length comes back as 32 for SHA-256, and only those
  // bytes are turned into hex.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  return hex(digest.data(), length);
}

// The extension includes its dot, hence the size of 3: "photo.AF" passes and "photo.afphoto" does
// not. A file named just ".af" has no extension and fails.
bool is_affinity_file(std::string_view path) {
  auto ext = fs::path(std::string(path)).extension().string();
  if (ext.size() != 3) return false;
  return (ext[1] == 'a' || ext[1] == 'A') && (ext[2] == 'f' || ext[2] == 'F');
}

std::string_view quality_name(AffinityQuality quality) {
  switch (quality) {
    case AffinityQuality::highest:
      return "highest";
    case AffinityQuality::high:
      return "high";
    case AffinityQuality::medium:
      return "medium";
    case AffinityQuality::low:
      return "low";
  }
  return "high";
}

// Compares against quality_name itself, so the spellings stand in one place; a new quality must
// also join this list. "High" gives none, since case counts.
std::optional<AffinityQuality> parse_quality(std::string_view name) {
  for (auto q :
       {AffinityQuality::highest, AffinityQuality::high, AffinityQuality::medium, AffinityQuality::low}) {
    if (quality_name(q) == name) return q;
  }
  return std::nullopt;
}

}  // namespace lumora::affinity
