// The document scripts: quoting, their exact texts, the reading of their output, and their effect
// on the fake editor's documents.
#include "affinity/scripts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vips/vips8>

#include "testing/fake_affinity.h"
#include "testing/temp_dir.h"

namespace lumora::affinity {
namespace {

namespace fs = std::filesystem;
using testing::FakeAffinity;

constexpr const char* kId = "11111111-2222-4333-8444-555555555555";

// Fixed values, so the scripts built from them can be compared letter by letter. No such files
// need to exist; the fixture below puts real paths in their place.
AffinityJob fixed_job() {
  AffinityJob job;
  job.id = kId;
  job.source = "/Fotos/a.jpg";
  job.directory = "/D/P";
  job.input = "/D/P/a.jpg";
  job.work = "/D/P/Arbeitsdatei-a.af";
  return job;
}

TEST(Scripts, PathsBecomeStringLiterals) {
  // Quotes, backslashes and control characters are escaped, while apostrophes and umlauts stay as
  // they are. U+2028 and U+2029 are escaped because older JavaScript takes them for line ends
  // inside a string. The byte FF is not UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals
  // are split before the b, which would otherwise be read as a further hex digit.
  struct Case {
    std::string path;
    std::string literal;
  } cases[] = {
      {"/a\"b", R"("/a\"b")"},
      {"/a\\b", R"("/a\\b")"},
      {"/a\nb\tc\x01", R"("/a\nb\tc\u0001")"},
      {"/Max's/Bild", R"("/Max's/Bild")"},
      {"/Bäume/ü.jpg", "\"/Bäume/ü.jpg\""},
      {"/a\u2028b\u2029", R"("/a\u2028b\u2029")"},
      {"/a\xff"
       "b",
       "\"/a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js_path(c.path), c.literal) << c.path;
    // Still JSON, and it reads back as the (repaired) path.
    EXPECT_TRUE(nlohmann::json::accept(c.literal)) << c.literal;
  }
}

TEST(Scripts, TheFiveTextsAreExact) {
  auto job = fixed_job();
  // The script does not load anything: it looks for a document already open under the input path
  // and throws if there is none. After saveAs the document goes by the work path, so later scripts
  // look for both paths.
  EXPECT_EQ(
      open_script(job),
      "const {Document}=require('/document.js'); const p=\"/D/P/a.jpg\"; const "
      "d=Document.all.find(d=>d.path==="
      "p); if(!d||!d.isOpen) throw Error('Bild konnte nicht geöffnet werden');d.saveAs(\"/D/P/Arbeitsdatei-a."
      "af\"); console.log(\"LM_OPEN:11111111-2222-4333-8444-555555555555\");");
  // The second argument ends up in Document.load and is used only if neither the work file nor the
  // input is open already.
  EXPECT_EQ(
      reopen_script(job, job.input),
      "const {Document}=require('/document.js');const input=\"/D/P/a.jpg\";const work=\"/D/P/Arbeitsdatei-a."
      "af\";const "
      "d=Document.all.find(d=>d.path===work||d.path===input)||Document.load(\"/D/P/a.jpg\");if(!d||"
      "!d.isOpen)throw Error('Arbeitskopie konnte nicht geöffnet werden');console.log(\"LM_REOPEN:11111111-"
      "2222-4333-8444-555555555555\");");
  EXPECT_EQ(
      status_script(),
      "const {Document}=require('/document.js');console.log('LM_DOCUMENT_STATUS:'+JSON.stringify({paths:"
      "Document.all.map(d=>d.path),current:Document.current?.path||null}));");
  // The second look at Document.all is what proves the closing: the end marker is printed only if
  // neither path is still open.
  EXPECT_EQ(
      end_script(job),
      "const {Document}=require('/document.js');const docs=Document.all.filter(d=>d.path===\"/D/P/a.jpg\"||"
      "d.path===\"/D/P/Arbeitsdatei-a.af\");for(const d of docs)d.close();if(Document.all.some(d=>d.path==="
      "\"/D/P/a.jpg\"||d.path===\"/D/P/Arbeitsdatei-a.af\"))throw Error('Arbeitsdokument konnte nicht "
      "geschlossen werden');console.log('LM_END_CLOSED');");
  // The last argument is written into the condition as true&&(...), so with false the check of the
  // current document drops out. Documents are counted before anything is saved, and the work file
  // is saved before the export, so both hold the same state. The preset may carry its German or
  // its English name.
  EXPECT_EQ(
      export_script_for(job, "/Fotos/a_1.af.jpg", std::string("LM_EXPORTED:") + kId, AffinityQuality::medium,
                        true),
      "const {Document,FileExportOptions,FileExportArea}=require('/document.js');\n"
      "const input=\"/D/P/a.jpg\"; const work=\"/D/P/Arbeitsdatei-a.af\";\n"
      "const docs=Document.all.filter(d=>d.path===input||d.path===work);\n"
      "if(docs.length!==1) { console.log('LM_DOCUMENT_CLOSED'); } else if(true&&(!Document.current||Document."
      "current.path!==docs[0].path)) {console.log('LM_DOCUMENT_NOT_CURRENT');} else {\n"
      "const names=[\"JPEG (Mittlere Qualität)\",\"JPEG (Medium Quality)\"];\n"
      "const preset=FileExportOptions.allPresetNames.find(n=>names.some(wanted=>n.toLowerCase()===wanted."
      "toLowerCase()));\n"
      "if(!preset) throw Error('Gewählte JPEG-Exportvorgabe fehlt: '+names.join(' / '));\n"
      "const d=docs[0]; d.saveAs(work);\n"
      "const records=d.export(\"/Fotos/a_1.af.jpg\",FileExportOptions.createWithPresetName(preset),"
      "FileExportArea.createForWholeDocument());\n"
      "if(records.count!==1||!records.all.every(r=>r.isSuccess)) throw Error('JPEG-Export fehlgeschlagen');\n"
      "console.log(\"LM_EXPORTED:11111111-2222-4333-8444-555555555555\"); }");
}

TEST(Scripts, OutputIsReadByItsMarkerLine) {
  const std::string marker = "LM_OPEN:x";
  // Success needs a line that equals the marker once blanks and the carriage return are trimmed;
  // more text on that line fails. A closed document outranks both the marker and the not-current
  // notice. Otherwise the first line with an error is quoted, blanks included, or else the trimmed
  // output, cut after 2000 characters.
  struct Case {
    std::string output;
    std::string expected;  // "" for success
  } cases[] = {
      {"LM_OPEN:x", ""},
      {"vorher\n   LM_OPEN:x  \r\nnachher", ""},
      {"LM_OPEN:x\r", ""},
      {"LM_OPEN:x und mehr", "Affinity: LM_OPEN:x und mehr"},
      {"LM_OPEN:x\nLM_DOCUMENT_CLOSED", std::string(kDocumentClosed)},
      {"LM_DOCUMENT_CLOSED LM_DOCUMENT_NOT_CURRENT", std::string(kNotCurrent)},
      {"  nichts  ", "Affinity: nichts"},
      {"", "Affinity: "},
      {"eins\n  TypeError: x is undefined \nzwei Error: b", "Affinity:   TypeError: x is undefined "},
      {std::string(3000, 'z'), "Affinity: " + std::string(2000, 'z') + "…"},
  };
  for (const auto& c : cases) {
    auto checked = check_script_output(c.output, marker);
    EXPECT_EQ(checked.ok() ? "" : checked.error_message(), c.expected) << c.output;
  }
}

TEST(Scripts, TheStatusLineIsTheFirstThatBeginsWithItsMarker) {
  auto read = parse_document_status(
      "Hallo\nLM_DOCUMENT_STATUS:{\"paths\":[\"/a\",\"/b\"],\"current\":\"/b\",\"x\":1}\n"
      "LM_DOCUMENT_STATUS:{\"paths\":[]}");
  ASSERT_TRUE(read.ok()) << read.error_message();
  EXPECT_EQ(*read, (DocumentStatus{{"/a", "/b"}, "/b"}));
  EXPECT_EQ(parse_document_status("LM_DOCUMENT_STATUS:{\"paths\":[]}").value(),
            (DocumentStatus{{}, std::nullopt}));
  // Two blanks before the marker mean there is no status line, which is a success without a value.
  // A status line with missing or ill-typed paths, as in the next two checks, is an error.
  EXPECT_EQ(parse_document_status("  LM_DOCUMENT_STATUS:{\"paths\":[]}").value(), std::nullopt);
  EXPECT_FALSE(parse_document_status("LM_DOCUMENT_STATUS:{\"current\":null}").ok());
  EXPECT_FALSE(parse_document_status("LM_DOCUMENT_STATUS:{\"paths\":[1]}").ok());
}

// A job whose project folder holds a real picture, with the fake editor connected.
class ScriptsOnTheFake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fake.available())
      GTEST_SKIP() << "the kernel has no IPv6 loopback, so the fake cannot listen on [::1]";
    job = fixed_job();
    job.directory = tmp.file("Projekt-a");
    fs::create_directories(job.directory);
    job.input = job.directory + "/a.jpg";
    job.work = job.directory + "/Arbeitsdatei-a.af";
    // A real JPEG, since the export test decodes the result and expects the width of 32 again.
    vips::VImage::black(32, 24, vips::VImage::option()->set("bands", 3)).jpegsave(job.input.c_str());
    auto c = affinity_mcp_connect(Timing{}, fake.port());
    ASSERT_TRUE(c.ok()) << c.error_message();
    connection = std::move(*c);
  }
  Status run(const std::string& script, const std::string& marker) {
    return affinity_run_script(*connection, script, marker);
  }
  Status open_job() {
    // The launch has to come first: the open script only finds a document that the editor has
    // already opened.
    fake.launch(job.input);
    return run(open_script(job), std::string("LM_OPEN:") + kId);
  }
  Status export_to(const std::string& output, AffinityQuality quality = AffinityQuality::high,
                   bool require_current = true) {
    std::string marker = std::string("LM_EXPORTED:") + kId;
    return run(export_script_for(job, output, marker, quality, require_current), marker);
  }
  std::string error_of(const Status& s) { return s.ok() ? "gelungen" : s.error_message(); }

  // Members are destroyed from the last to the first: the connection goes before the fake, and the
  // fake before the folder with its files.
  testing::TempDir tmp;
  FakeAffinity fake;
  std::unique_ptr<AffinityMcpConnection> connection;
  AffinityJob job;
};

TEST_F(ScriptsOnTheFake, OpenSavesTheWorkFileAndExportWritesTheJpeg) {
  ASSERT_TRUE(open_job().ok());
  EXPECT_TRUE(fs::is_regular_file(job.work));
  std::string out = tmp.file("a_1.af.jpg");
  ASSERT_EQ(error_of(export_to(out)), "gelungen");
  EXPECT_EQ(vips::VImage::new_from_file(out.c_str()).width(), 32);
  EXPECT_EQ(fake.last_export_quality(), 85);
  ASSERT_TRUE(run(end_script(job), "LM_END_CLOSED").ok());
  EXPECT_TRUE(fake.open_paths().empty());
}

TEST_F(ScriptsOnTheFake, ExportRefusesAnUnclearOrChangedDocument) {
  ASSERT_TRUE(open_job().ok());
  // The input opened again beside the work document: two documents of the job.
  fake.open_other(job.input);
  // The script wants exactly one document of the job. Two match here, so it reports the job's
  // document as closed although both are open.
  EXPECT_EQ(error_of(export_to(tmp.file("x.jpg"))), kDocumentClosed);
  fake.close_document(job.input);
  std::string other = tmp.write("anders.jpg", "");
  vips::VImage::black(8, 8).jpegsave(other.c_str());
  fake.open_other(other);
  fake.make_current(other);
  EXPECT_EQ(error_of(export_to(tmp.file("x.jpg"))), kNotCurrent);
  // The other picture is still current; without the check the export takes the job's document by
  // its path.
  EXPECT_EQ(error_of(export_to(tmp.file("x.jpg"), AffinityQuality::high, false)), "gelungen");
}

TEST_F(ScriptsOnTheFake, PresetsAreFoundIgnoringCaseOrTheThrowIsPassedOn) {
  ASSERT_TRUE(open_job().ok());
  fake.knobs().presets = {"jpeg (hohe qualität)"};
  EXPECT_EQ(error_of(export_to(tmp.file("x.jpg"))), "gelungen");
  fake.knobs().presets = {"PNG"};
  std::string missing = "Gewählte JPEG-Exportvorgabe fehlt: JPEG (Hohe Qualität) / JPEG (High Quality)";
  EXPECT_EQ(error_of(export_to(tmp.file("y.jpg"))), "Error: " + missing);
  // The same throw now arrives as ordinary output instead of a result flagged as an error, so it
  // passes through check_script_output, which puts "Affinity: " in front.
  fake.knobs().throws_as_output = true;
  EXPECT_EQ(error_of(export_to(tmp.file("y.jpg"))), "Affinity: Error: " + missing);
}

TEST_F(ScriptsOnTheFake, ReopenLoadsTheWorkFileTheInputOrSaysBothAreGone) {
  ASSERT_TRUE(open_job().ok());
  // With the document closed and its work file deleted, the input is the one copy left to load.
  fake.close_document(job.work);
  fs::remove(job.work);
  ASSERT_EQ(error_of(affinity_reopen_document(*connection, job)), "gelungen");
  EXPECT_EQ(fake.open_paths(), std::vector<std::string>{job.input});
  EXPECT_NE(fake.scripts().back().find("Document.load(" + js_path(job.input) + ")"), std::string::npos);
  fake.close_document(job.input);
  fs::remove(job.input);
  EXPECT_EQ(error_of(affinity_reopen_document(*connection, job)), kWorkCopyMissing);
}

TEST_F(ScriptsOnTheFake, TheStatusScriptReportsTheOpenDocuments) {
  ASSERT_TRUE(open_job().ok());
  // Called directly and not through run(), because the status line carries data and equals no
  // fixed marker.
  auto output = affinity_mcp_call_tool(*connection, "execute_script", {{"script", status_script()}});
  ASSERT_TRUE(output.ok()) << output.error_message();
  // The work path stands alone here: saveAs in the open script moved the document away from the
  // input path.
  EXPECT_EQ(parse_document_status(*output).value(), (DocumentStatus{{job.work}, job.work}));
}

}  // namespace
}  // namespace lumora::affinity
