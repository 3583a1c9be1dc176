// The file-system side of a round trip: the project folder on the Desktop, starting the editor, and
// copying each take-over (the work state and a JPEG snapshot) next to the catalogue original.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace lumora::affinity {

struct Workspace {
  std::string directory;
  std::string input;
  std::string work;
};

struct Snapshot {
  std::string document;  // the Affinity document next to the original
  std::string jpeg;
  std::uint32_t next_snapshot = 1;
};

// Creates "Projekt-<stem>" (then "_1" … "_9999") in `base`, both folders private to the user (0700)
// and real folders, not links. Copies nothing.
Result<Workspace> create_workspace(const std::string& base, const std::string& source);

// True when the name means the photo editor: its bundle identifier (also as a desktop id) or a name
// whose file stem is "affinity", ASCII case ignored.
bool is_managed_app(const std::string& app);

// Starts the editor named by the open-with entry with the file, through the desktop's launcher.
// Success means only that the start was accepted.
Status launch_affinity(const std::string& app, const std::string& file);

// Copies the exported JPEG and the work file next to `source` under free names. Both are paths the
// program chose; they must be regular files, never links. A failure leaves no new file beside the
// original, and a given `af_destination` is never removed.
Result<Snapshot> copy_snapshot(const std::string& source, const std::string& work,
                               const std::string& exported, const std::optional<std::string>& af_destination,
                               std::uint32_t next_snapshot);

}  // namespace lumora::affinity
