// The xdg-open fallback of the URI opener, against stand-in xdg-open scripts on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/opener.h"
#include "testing/temp_dir.h"

namespace lumora::platform {
namespace {

class XdgOpenTest : public ::testing::Test {
 protected:
  XdgOpenTest() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {}
  ~XdgOpenTest() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Puts a stand-in xdg-open with this body first on PATH; it logs its arguments to "args".
  void stand_in(const std::string& body) {
    std::string script = dir.write(
        "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("args") + "'\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (dir.file("bin") + ":" + old_path_).c_str(), 1);
  }
  std::string logged_args() const {
    std::ifstream in(dir.file("args"));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  lumora::testing::TempDir dir;
  std::string old_path_;
};

TEST_F(XdgOpenTest, OutcomeFollowsTheExitStatus) {
  const std::string uri = "file:///tmp/Mein%20Ordner/Handbuch.html";
  stand_in("exit 0");
  EXPECT_TRUE(xdg_open_uri(uri));
  EXPECT_EQ(logged_args(), uri + "\n") << "the URI is one argument, passed as it is";

  stand_in("exit 4");
  auto failed = xdg_open_uri(uri);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error_message(), "Das Programm zum Öffnen meldete einen Fehler (xdg-open: 4)");

  // No program for the URI at all, as where no browser is installed.
  stand_in("exit 3");
  EXPECT_EQ(xdg_open_uri(uri).error_message(), "Kein Programm zum Öffnen gefunden (xdg-open: 3)");
}

TEST_F(XdgOpenTest, ABrowserInTheForegroundDoesNotBlockTheCaller) {
  stand_in("sleep 5");
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(xdg_open_uri("file:///x.html", std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(XdgOpenTest, MissingProgramIsTheSystemsText) {
  ::setenv("PATH", dir.file("empty").c_str(), 1);
  auto missing = xdg_open_uri("file:///x.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_message().rfind("xdg-open fehlgeschlagen", 0), std::string::npos);
  EXPECT_FALSE(missing.error_message().empty());
}

}  // namespace
}  // namespace lumora::platform
