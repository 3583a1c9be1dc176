// The scripts the round trip runs inside the photo editor, the quoting of what goes into them, and
// the reading of what they print: success is one marker line, everything else becomes a German error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "affinity/job.h"
#include "affinity/mcp_client.h"
#include "core/result.h"

namespace lumora::affinity {

inline constexpr std::string_view kNotCurrent =
    "Das Affinity-Dokument wurde inzwischen gewechselt. Bitte den Übernahme-Dialog kurz aktualisieren lassen "
    "und das gewünschte Arbeitsdokument in Affinity auswählen.";
inline constexpr std::string_view kDocumentClosed =
    "Die zugehörige Arbeitskopie ist in Affinity geschlossen oder nicht mehr eindeutig zugeordnet. Bitte im "
    "Übernahme-Dialog ‚Wieder öffnen‘ wählen oder den Auftrag beenden. Gespeicherte Dateien bleiben "
    "erhalten.";
inline constexpr std::string_view kWorkCopyMissing =
    "Die gespeicherte Desktop-Arbeitskopie fehlt. Über ‚Arbeitsordner anzeigen‘ prüfen oder Auftrag beenden "
    "und neu beginnen.";

// The text as a JavaScript string literal (a JSON string): invalid UTF-8 becomes U+FFFD; quotation
// mark, backslash, control characters and the two line separators U+2028/U+2029 are escaped.
std::string js_path(std::string_view path);

std::string open_script(const AffinityJob& job);
std::string reopen_script(const AffinityJob& job, const std::string& load_path);
std::string status_script();
std::string end_script(const AffinityJob& job);
std::string export_script_for(const AffinityJob& job, const std::string& output, const std::string& marker,
                              AffinityQuality quality, bool require_current);

// The German and the English name of the export preset of a quality.
std::pair<std::string_view, std::string_view> preset_names(AffinityQuality quality);

// What a script's output means: success when a trimmed line equals the marker, else the error.
Status check_script_output(std::string_view output, std::string_view marker);

Status affinity_run_script(AffinityMcpConnection& connection, const std::string& script,
                           std::string_view marker);
Status affinity_reopen_document(AffinityMcpConnection& connection, const AffinityJob& job);

struct DocumentStatus {
  std::vector<std::string> paths;
  std::optional<std::string> current;
  bool operator==(const DocumentStatus&) const = default;
};
// The first line that begins with "LM_DOCUMENT_STATUS:" read as a status; none without such a line;
// the reader's text when it holds no status object.
Result<std::optional<DocumentStatus>> parse_document_status(std::string_view output);

}  // namespace lumora::affinity
