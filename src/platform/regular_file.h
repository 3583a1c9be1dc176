// Opening a file that a decoder is about to read, when the path comes from outside (a catalogue
// row, a scanned folder, a command argument).
//
// A plain open of a FIFO blocks until a writer appears, and a device or a socket would feed a
// decoder for ever; checking the path first and opening it afterwards races with a rename. So the
// path is opened once without blocking, the open descriptor is checked, and the caller reads from
// that descriptor (or from /proc/self/fd/<n>, which names the very same file for libraries that
// insist on a path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/process.h"

namespace lumora::platform {

inline constexpr const char* kNotARegularFileMessage = "Keine reguläre Datei";

// The file opened read-only and close-on-exec, or the system's text for why it could not be
// opened, or kNotARegularFileMessage for a folder, FIFO, socket or device. The descriptor blocks
// normally again (reads of a regular file never wait for a writer).
Result<Fd> open_regular_file(const std::string& path);

// The caps of the small files the app reads, by kind: every one may come from outside (a file the
// user picks, a file in the data folder that anything may have replaced).
inline constexpr std::size_t kSettingsFileLimit = 4u << 20;   // settings, tokens, job and plan files
inline constexpr std::size_t kRecordFileLimit = 16u << 20;    // records of the editor data
inline constexpr std::size_t kManifestFileLimit = 64u << 20;  // manifests, show folders, playlists
inline constexpr std::size_t kNoFileLimit = SIZE_MAX;         // media read whole by a decoder

// The whole of a regular file of at most `max_bytes` (symbolic links followed), for the small
// files that may come from anywhere: a FIFO never blocks the reader, a device is no file, and a
// huge file is refused ("Datei ist zu groß (mehr als N MiB)") before it is read.
Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes);

// As read_regular_file, but a file that does not exist is no error: settings files start absent.
Result<std::optional<std::string>> read_regular_file_if_present(const std::string& path,
                                                                std::size_t max_bytes);

// The text for a file past `max_bytes`.
std::string file_too_large_text(std::size_t max_bytes);

// "/proc/self/fd/<n>": a path that opens the file behind `fd` itself, not whatever its original
// path names by now.
std::string descriptor_path(const Fd& fd);

}  // namespace lumora::platform
