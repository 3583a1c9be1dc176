/*
 * Builds the JavaScript that the photo editor runs for a job and judges the text it prints. The
 * builders are plain string functions that put job data in through js_path. A script that acts on
 * documents prints its marker as the last step, so an exception on the way leaves the marker out.
 * affinity_run_script sends a script over the connection and passes the output to
 * check_script_output, which must be given the marker that script prints. The status script
 * instead prints one line of JSON, read by parse_document_status.
 */
#include "affinity/scripts.h"

#include "core/utf8.h"
#include "platform/files.h"

namespace lumora::affinity {
namespace {

// status_script spells this same prefix in its own literal, so the two have to change together.
constexpr std::string_view kStatusMarker = "LM_DOCUMENT_STATUS:";

// The lines of an output: split at line feeds, a final carriage return of each removed.
std::vector<std::string_view> output_lines(std::string_view output) {
  // The views point into the output, which must outlive them. "a\r\nb\n" gives "a", "b" and an
  // empty last line; an empty output gives one empty line.
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    std::size_t end = output.find('\n', at);
    std::string_view line =
        output.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string require_doc() { return "const {Document}=require('/document.js');"; }

}  // namespace

// The result carries its own quotation marks, so callers join it into a script without adding any.
// Markers and preset names go through it as well as paths.
std::string js_path(std::string_view path) {
  // A JSON string, with the two line separators escaped too, which older script engines do not
  // accept inside a string literal.
  std::string json = Json(to_utf8_lossy(path)).dump();
  static constexpr std::string_view line = "\\u2028", paragraph = "\\u2029";
  static const std::string line_bytes = "\xE2\x80\xA8", paragraph_bytes = "\xE2\x80\xA9";
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Both separators are three bytes that differ in the last one, which picks the escape. Near
    // the end compare sees fewer than three bytes and cannot match, so the read at i + 2 stays
    // inside the string.
    if (json.compare(i, 3, line_bytes) == 0 || json.compare(i, 3, paragraph_bytes) == 0) {
      out += json[i + 2] == line_bytes[2] ? line : paragraph;
      // With the loop's own step this passes all three bytes.
      i += 2;
    } else {
      out.push_back(json[i]);
    }
  }
  return out;
}

// Expects the editor to have the job's input open already, since it searches the open documents
// and loads nothing. The marker comes after saveAs, so it also stands for the working copy having
// been written.
std::string open_script(const AffinityJob& job) {
  return "const {Document}=require('/document.js'); const p=" + js_path(job.input) +
         "; const d=Document.all.find(d=>d.path===p); if(!d||!d.isOpen) throw Error('Bild konnte nicht "
         "geöffnet werden');d.saveAs(" +
         js_path(job.work) + "); console.log(" + js_path("LM_OPEN:" + job.id) + ");";
}

// An open document at either of the job's paths is taken before load_path is loaded, so a repeated
// call does not load it a second time.
std::string reopen_script(const AffinityJob& job, const std::string& load_path) {
  return require_doc() + "const input=" + js_path(job.input) + ";const work=" + js_path(job.work) +
         ";const d=Document.all.find(d=>d.path===work||d.path===input)||Document.load(" + js_path(load_path) +
         ");if(!d||!d.isOpen)throw Error('Arbeitskopie konnte nicht geöffnet werden');console.log(" +
         js_path("LM_REOPEN:" + job.id) + ");";
}

std::string status_script() {
  return require_doc() +
         "console.log('LM_DOCUMENT_STATUS:'+JSON.stringify({paths:Document.all.map(d=>d.path),current:"
         "Document."
         "current?.path||null}));";
}

// Closes the documents at both job paths, then searches again, because one may still be open after
// close. With none open it goes straight to its marker, so it can be repeated. That marker is the
// fixed LM_END_CLOSED, without the job's id.
std::string end_script(const AffinityJob& job) {
  std::string input = js_path(job.input);
  std::string work = js_path(job.work);
  return require_doc() + "const docs=Document.all.filter(d=>d.path===" + input + "||d.path===" + work +
         ");for(const d of docs)d.close();if(Document.all.some(d=>d.path===" + input + "||d.path===" + work +
         "))throw Error('Arbeitsdokument konnte nicht geschlossen werden');console.log('LM_END_CLOSED');";
}

std::pair<std::string_view, std::string_view> preset_names(AffinityQuality quality) {
  switch (quality) {
    case AffinityQuality::highest:
      return {"JPEG (Höchste Qualität)", "JPEG (Best Quality)"};
    case AffinityQuality::high:
      return {"JPEG (Hohe Qualität)", "JPEG (High Quality)"};
    case AffinityQuality::medium:
      return {"JPEG (Mittlere Qualität)", "JPEG (Medium Quality)"};
    case AffinityQuality::low:
      return {"JPEG (Niedrige Qualität)", "JPEG (Low Quality)"};
  }
  // A value outside the enumeration is treated as high quality.
  return {"JPEG (Hohe Qualität)", "JPEG (High Quality)"};
}

// Exactly one open document must belong to the job: with none, or with input and work both open,
// the script prints LM_DOCUMENT_CLOSED and exports nothing. With require_current it must also be
// the active one. Both refusals are printed rather than thrown, and check_script_output looks for
// these words.
std::string export_script_for(const AffinityJob& job, const std::string& output, const std::string& marker,
                              AffinityQuality quality, bool require_current) {
  auto [german, english] = preset_names(quality);
  std::string names = "[" + js_path(german) + "," + js_path(english) + "]";
  // The pieces form one program, so their order matters: the else block opened in the fourth is
  // closed by the last. The document is saved to the work path before the export, so the working
  // file and the JPEG show the same state.
  std::string lines[] = {
      "const {Document,FileExportOptions,FileExportArea}=require('/document.js');",
      "const input=" + js_path(job.input) + "; const work=" + js_path(job.work) + ";",
      "const docs=Document.all.filter(d=>d.path===input||d.path===work);",
      std::string("if(docs.length!==1) { console.log('LM_DOCUMENT_CLOSED'); } else if(") +
          (require_current ? "true" : "false") +
          "&&(!Document.current||Document.current.path!==docs[0].path)) "
          "{console.log('LM_DOCUMENT_NOT_CURRENT');} "
          "else {",
      "const names=" + names + ";",
      "const preset=FileExportOptions.allPresetNames.find(n=>names.some(wanted=>n.toLowerCase()===wanted."
      "toLowerCase()));",
      "if(!preset) throw Error('Gewählte JPEG-Exportvorgabe fehlt: '+names.join(' / '));",
      "const d=docs[0]; d.saveAs(work);",
      "const records=d.export(" + js_path(output) +
          ",FileExportOptions.createWithPresetName(preset),FileExportArea.createForWholeDocument());",
      "if(records.count!==1||!records.all.every(r=>r.isSuccess)) throw Error('JPEG-Export fehlgeschlagen');",
      "console.log(" + js_path(marker) + "); }",
  };
  std::string script;
  for (const auto& line : lines) {
    if (!script.empty()) script.push_back('\n');
    script += line;
  }
  return script;
}

Status check_script_output(std::string_view output, std::string_view marker) {
  // The two refusals are looked for first and anywhere in the output, so they win over a marker or
  // an error line.
  if (output.find("LM_DOCUMENT_NOT_CURRENT") != std::string_view::npos)
    return Error(std::string(kNotCurrent));
  if (output.find("LM_DOCUMENT_CLOSED") != std::string_view::npos) return Error(std::string(kDocumentClosed));
  auto lines = output_lines(output);
  for (auto line : lines) {
    // The whole trimmed line has to match: a line "LM_OPEN:12" does not satisfy the marker
    // "LM_OPEN:1".
    if (trim_unicode_whitespace(line) == marker) return success();
  }
  for (auto line : lines) {
    if (line.find("Error:") != std::string_view::npos) return Error("Affinity: " + cut_peer_text(line));
  }
  // Without an error line the whole output becomes the message, shortened by cut_peer_text.
  return Error("Affinity: " + cut_peer_text(trim_unicode_whitespace(output)));
}

Status affinity_run_script(AffinityMcpConnection& connection, const std::string& script,
                           std::string_view marker) {
  auto output = affinity_mcp_call_tool(connection, "execute_script", {{"script", script}});
  // A failed call keeps its own error; the output is judged only after the tool has answered.
  if (!output) return output.error();
  return check_script_output(*output, marker);
}

Status affinity_reopen_document(AffinityMcpConnection& connection, const AffinityJob& job) {
  // The working copy comes first because it holds the saved edits; the input is the fallback when
  // that file is gone.
  std::string load = job.work;
  if (!platform::is_regular_file(load)) {
    load = job.input;
    if (!platform::is_regular_file(load)) return Error(std::string(kWorkCopyMissing));
  }
  return affinity_run_script(connection, reopen_script(job, load), "LM_REOPEN:" + job.id);
}

Result<std::optional<DocumentStatus>> parse_document_status(std::string_view output) {
  for (auto line : output_lines(output)) {
    // The first line with the prefix decides: if its JSON is bad, the result is an error and later
    // lines are not tried.
    if (!line.starts_with(kStatusMarker)) continue;
    auto value = parse_json_bounded(line.substr(kStatusMarker.size()), kMaxReplyDepth);
    if (!value) return value.error();
    return catch_error([&] {
      if (!value->is_object()) throw Error("invalid type: expected struct DocumentStatus");
      DocumentStatus status;
      auto paths = value->find("paths");
      if (paths == value->end()) throw Error("missing field `paths`");
      if (!paths->is_array()) throw Error("invalid type: expected a sequence");
      for (const auto& p : *paths) {
        if (!p.is_string()) throw Error("invalid type: expected a string");
        status.paths.push_back(p.get<std::string>());
      }
      // A missing "current" and a null one both leave the field empty, while "paths" is required.
      // The script writes null when no document is active.
      if (auto current = value->find("current"); current != value->end() && !current->is_null()) {
        if (!current->is_string()) throw Error("invalid type: expected a string");
        status.current = current->get<std::string>();
      }
      return std::optional<DocumentStatus>(std::move(status));
    });
  }
  return std::optional<DocumentStatus>();
}

}  // namespace lumora::affinity
