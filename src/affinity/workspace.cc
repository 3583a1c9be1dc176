/*
 * Prepares a job's private folder, starts the editor, and brings a finished edit back beside the
 * original image. create_workspace claims a folder and works out the input and work paths in it.
 * copy_snapshot later takes the working file and an exported JPEG and puts them in the original's
 * folder as an .af document and a numbered JPEG. Free names are claimed by creating the folder or
 * file itself and moving on when it exists, so two runs cannot get the same one. The document is
 * replaced last, after both copies have succeeded.
 */
#include "affinity/workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "affinity/job.h"
#include "core/utf8.h"
#include "media/affinity_snapshots.h"
#include "platform/files.h"
#include "platform/launcher.h"
#include "platform/process.h"

namespace lumora::affinity {
namespace fs = std::filesystem;
namespace {

// Counted in code points, not bytes: "ü" is one character here though it takes two bytes.
constexpr std::size_t kStemCharacters = 160;
constexpr const char* kMovedDocument = "Die zugehörige AF-Arbeitsdatei fehlt oder wurde verschoben";

Error system_error(int code) { return Error(std::strerror(code)); }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  // Letters outside A–Z must match byte for byte.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The stem, invalid bytes replaced, cut to its first 160 characters.
std::string truncated_stem(const fs::path& source) {
  // Invalid bytes are replaced before the cut, so the loop steps over whole sequences and does not
  // split a character.
  std::string stem = to_utf8_lossy(source.stem().string());
  std::size_t at = 0;
  for (std::size_t count = 0; at < stem.size() && count < kStemCharacters; ++count)
    at += decode_utf8(std::string_view(stem).substr(at)).length;
  return stem.substr(0, at);
}

// A private folder: made 0700 when new, and whatever stands there must be a real folder.
Status private_folder(const std::string& path, bool& created) {
  created = platform::make_directory(path, 0700);
  if (!created && errno != EEXIST) return system_error(errno);
  // Not following links means that a symbolic link to a folder is refused too. A folder that
  // already stood there keeps its mode.
  auto status = platform::file_status(path, platform::Links::NoFollow);
  if (!status) return system_error(errno);
  if (!status->is_directory()) return Error("Kein Ordner: " + to_utf8_lossy(path));
  return success();
}

// A new file of that name, created exclusively, never through a link.
Result<platform::Fd> create_exclusive(const std::string& path) {
  platform::Fd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, platform::kOutputMode));
  if (!fd) return system_error(errno);
  return fd;
}

// A file of the program's own choosing, opened for reading: a link or anything but a regular file is
// refused with `not_regular`.
Result<platform::Fd> open_own_file(const std::string& path, const char* not_regular) {
  // O_NONBLOCK keeps the open from hanging on a named pipe before its type is known; it is cleared
  // again once the file proves regular. O_NOFOLLOW reports a link as ELOOP.
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ELOOP ? Error(not_regular) : system_error(errno);
  // The type is read from the open descriptor, not the path, so the file checked is the one that
  // will be read.
  auto status = platform::file_status_of(fd.get());
  if (!status) return system_error(errno);
  if (!status->is_regular_file()) return Error(not_regular);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Copies every byte of `from` (read from its start) into `to` and flushes `to`.
Status copy_and_sync(int from, int to) {
  if (::lseek(from, 0, SEEK_SET) < 0) return system_error(errno);
  bool plain = false;
  std::vector<char> buffer;
  while (true) {
    ssize_t n;
    if (!plain) {
      // With null offsets the kernel advances both file positions, so if the plain loop takes over
      // midway it continues where this call stopped. One call may copy less than asked; the loop
      // runs on until it returns 0.
      n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      // These codes mean that the kernel or file system cannot do this copy, for example between
      // two file systems; reading and writing through a buffer takes over for the rest.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        buffer.resize(1 << 20);
        continue;
      }
    } else {
      n = ::read(from, buffer.data(), buffer.size());
      if (n > 0) {
        if (auto w = platform::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !w)
          return w.error();
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
  }
  if (::fsync(to) != 0) return system_error(errno);
  return success();
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // Comparing with UINT32_MAX - b avoids the overflow that adding first would cause.
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

Result<Workspace> create_workspace(const std::string& base, const std::string& source) {
  std::error_code ec;
  fs::path base_path(base);
  // Parents are made with ordinary permissions; the base folder itself goes through
  // private_folder.
  if (base_path.has_parent_path()) fs::create_directories(base_path.parent_path(), ec);
  if (ec) return Error(ec.message());
  bool created = false;
  if (auto made = private_folder(base, created); !made) return made.error();
  fs::path src(source);
  if (src.stem().empty() || src.filename().empty()) return Error("Bildname fehlt");
  std::string stem = truncated_stem(src);
  // Tries "Projekt-IMG", then "Projekt-IMG_1" up to "Projekt-IMG_9999". A taken name leads to the
  // next number; another failure ends the search.
  for (int n = 0; n <= 9999; ++n) {
    std::string name = "Projekt-" + stem + (n == 0 ? std::string() : "_" + std::to_string(n));
    std::string path = (base_path / name).string();
    if (!platform::make_directory(path, 0700)) {
      if (errno == EEXIST) continue;
      return system_error(errno);
    }
    // These are paths only, and no file is created here. The input keeps the image's full file
    // name, while the work file uses the shortened stem.
    Workspace ws;
    ws.directory = path;
    ws.input = (fs::path(path) / src.filename()).string();
    ws.work = (fs::path(path) / ("Arbeitsdatei-" + stem + ".af")).string();
    return ws;
  }
  return Error("Kein freier Projektordner verfügbar");
}

bool is_managed_app(const std::string& app) {
  // The identifiers need their own comparison because the stem test below misses them: the stem of
  // "com.canva.affinity" is "com.canva". A path such as "/opt/Affinity.desktop" passes by its
  // stem.
  if (equals_ascii_nocase(app, "com.canva.affinity") ||
      equals_ascii_nocase(app, "com.canva.affinity.desktop"))
    return true;
  return equals_ascii_nocase(fs::path(app).stem().string(), "affinity");
}

Status launch_affinity(const std::string& app, const std::string& file) {
  if (!is_managed_app(app))
    return Error("Bitte Affinity unter Voreinstellungen → Sonstige → Öffnen mit auswählen");
  auto failed = [&] {
    return Error("Affinity konnte nicht gestartet werden: " + to_utf8_lossy(app) +
                 ". Bitte den Eintrag unter Voreinstellungen → Sonstige → Öffnen mit prüfen.");
  };
  // The bundle identifier finds the desktop entry of the same id.
  std::string entry = equals_ascii_nocase(app, "com.canva.affinity") ? "com.canva.affinity.desktop" : app;
  // Looked up before opening, so an entry that cannot be found ends with the message naming the
  // setting to check.
  if (!platform::application_path(entry)) return failed();
  if (!platform::open_asset_paths_with({file}, entry)) return failed();
  return success();
}

Result<Snapshot> copy_snapshot(const std::string& source, const std::string& work,
                               const std::string& exported, const std::optional<std::string>& af_destination,
                               std::uint32_t next_snapshot) {
  fs::path src(source);
  if (!src.has_parent_path()) return Error("Originalordner fehlt");
  fs::path folder = src.parent_path();

  // Both sources are opened before a name is claimed, so a failure here leaves nothing to remove.
  auto jpeg_in = open_own_file(exported, "Affinity-Exportdatei ist keine reguläre Datei");
  if (!jpeg_in) return jpeg_in.error();
  auto work_in = open_own_file(work, "Affinity-Arbeitsdatei ist keine reguläre Datei");
  if (!work_in) return work_in.error();

  std::string document;
  bool reserved_document = false;
  if (af_destination) {
    fs::path dest(*af_destination);
    // A document from an earlier snapshot is accepted only directly in the original's folder. The
    // paths are compared as written, without resolving them.
    if (dest.parent_path() != folder || !is_affinity_file(*af_destination)) return Error(kMovedDocument);
    auto status = platform::file_status(*af_destination, platform::Links::NoFollow);
    if (!status) return system_error(errno);
    if (status->is_symlink()) return Error(kMovedDocument);
    document = *af_destination;
  } else {
    std::string stem = src.stem().string();
    if (!is_valid_utf8(stem)) return Error("Dateiname ungültig");
    // For "IMG.jpg" this tries "IMG.af", then "IMG_1.af" and so on. The empty file created here
    // holds the name until the finished document replaces it.
    for (int n = 0; n <= 9999 && !reserved_document; ++n) {
      std::string candidate =
          (folder / (stem + (n == 0 ? std::string() : "_" + std::to_string(n)) + ".af")).string();
      auto fd = create_exclusive(candidate);
      if (fd) {
        document = candidate;
        reserved_document = true;
      } else if (errno != EEXIST) {
        return fd.error();
      }
    }
    if (!reserved_document) return Error("Kein freier AF-Dateiname gefunden");
  }

  std::string jpeg;
  // Undoes what this call created: the new JPEG and a document name reserved above. A document
  // passed in as af_destination is left in place.
  auto fail = [&](Error error) -> Result<Snapshot> {
    if (!jpeg.empty()) (void)platform::remove_file_if_present(jpeg);
    if (reserved_document) (void)platform::remove_file_if_present(document);
    return error;
  };

  std::string doc_stem = fs::path(document).stem().string();
  if (!is_valid_utf8(doc_stem)) return fail(Error("AF-Dateiname ungültig"));
  auto companion = affinity_snapshot_companion(document);
  // The larger number wins: with next_snapshot 2 and a companion numbered 5, counting starts at 6.
  // Without a companion it starts at 1 or higher.
  std::uint32_t first = std::max(next_snapshot, companion ? saturating_add(companion->first, 1) : 1u);
  // Allows 10000 tries. Near the top of the range the limit stops at UINT32_MAX, so n cannot wrap
  // round and the loop ends.
  std::uint32_t limit = saturating_add(first, 10000);
  std::uint32_t number = 0;
  platform::Fd jpeg_out;
  for (std::uint32_t n = first; n < limit; ++n) {
    std::string name = doc_stem + "_" + std::to_string(n) + ".af";
    // For "IMG.af" and number 3 the JPEG is "IMG_3.af.jpg". The number is passed over when a
    // document "IMG_3.af" exists, so the JPEG does not carry another document's name.
    if (platform::exists(folder / name)) continue;
    std::string candidate = (folder / (name + ".jpg")).string();
    auto fd = create_exclusive(candidate);
    if (fd) {
      jpeg = candidate;
      jpeg_out = std::move(*fd);
      number = n;
      break;
    }
    if (errno != EEXIST) return fail(fd.error());
  }
  if (jpeg.empty()) return fail(Error("Kein freier JPEG-Schnappschussname gefunden"));

  // The JPEG is written and flushed before the document is touched, so a failed copy leaves an
  // earlier document as it was.
  if (auto copied = copy_and_sync(jpeg_in->get(), jpeg_out.get()); !copied) return fail(copied.error());
  // The work state goes in through a hidden ".tmp??????" beside the document, removed unless it is
  // published over the document.
  auto temp = platform::TempFile::create(folder.string(), ".tmp", {}, platform::Durability::Flushed);
  if (!temp) return fail(temp.error());
  if (auto copied = copy_and_sync(work_in->get(), temp->fd()); !copied) return fail(copied.error());
  temp->close();
  platform::PublishOptions replace;
  // Replacing must be allowed because something already stands at that path: the earlier document
  // or the empty reserved file.
  replace.replace = platform::Replace::Allowed;
  if (int failed = temp->publish(document, replace); failed != 0)
    return fail(Error(platform::publish_error_text(failed)));
  // Returns the number after the one used, for the caller to pass as next_snapshot the next time.
  return Snapshot{document, jpeg, saturating_add(number, 1)};
}

}  // namespace lumora::affinity
