// Where file servers prepare catalogue data for an import. No file server can be configured in this
// application yet, so no file is ever prepared remotely: the preparation reports no failures and no
// prepared result exists for any file. The import and the recording of a file call these two functions
// at the points where the file-server work belongs, so that it plugs in here when it arrives.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumora::import {

// A file server's prepared data for one file, as far as the recording reads it.
struct PreparedCatalogue {
  std::optional<std::string> exif;  // the EXIF block as base64 text
};

// Failures of the remote preparation by source path: always none.
inline std::map<std::string, std::string> prepare_remote_catalogue(
    const std::vector<std::string>& /*files*/) {
  return {};
}

// The prepared result for a file: always none.
inline std::optional<PreparedCatalogue> prepared_catalogue_for(const std::string& /*path*/) {
  return std::nullopt;
}

}  // namespace lumora::import
