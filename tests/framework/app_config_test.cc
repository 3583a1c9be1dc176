// The pieces of the app configuration that decide what the page may reach: the asset scope, the app
// origin, accelerators and the version.
#include "framework/app.h"

#include <gtest/gtest.h>

namespace lumora::framework {
namespace {

// A path is served when a name follows the pattern's folder and a slash; the folder itself is not,
// with or without a trailing slash. Comparing up to the slash keeps /home/annabel and /mediafiles
// apart from /home/anna and /media.
TEST(AppConfig, AssetScopeServesOnlyFilesBelowItsFolders) {
  const std::vector<std::string> scope = {"/home/anna/**", "/media/**"};
  struct Case {
    const char* path;
    bool allowed;
  };
  for (const Case& c :
       {Case{"/home/anna/Bilder/a.jpg", true}, Case{"/home/anna/a", true},
        Case{"/media/usb/DCIM/1.mov", true}, Case{"/home/anna", false}, Case{"/home/anna/", false},
        Case{"/home/annabel/a.jpg", false}, Case{"/etc/passwd", false}, Case{"relative/home/anna/a", false},
        Case{"", false}, Case{"/mediafiles/a.jpg", false},
        // Hidden names below the folder, at any depth, file or folder: "**" does not match them.
        Case{"/home/anna/.ssh/id_ed25519", false}, Case{"/home/anna/Bilder/.versteckt/a.jpg", false},
        Case{"/home/anna/.bild.jpg", false}, Case{"/media/usb/.Trash-1000/files/a.jpg", false},
        Case{"/home/anna/Bilder/a.b.jpg", true}, Case{"/home/anna/Bilder./a.jpg", true}}) {
    EXPECT_EQ(path_in_scope(c.path, scope), c.allowed) << c.path;
  }
  // Dots above the pattern's folder are the folder's own business.
  EXPECT_TRUE(path_in_scope("/tmp/.e2e/home/a.jpg", {"/tmp/.e2e/home/**"}));
  // Without patterns nothing is served.
  EXPECT_FALSE(path_in_scope("/home/anna/a.jpg", {}));
  EXPECT_FALSE(path_in_scope("/home/anna/a.jpg", {"/home/anna/*"}));  // only "/**" patterns exist
}

// After localhost only the end, a slash, a question mark or a hash may follow. A plain prefix test
// would also take localhost.evil.example and localhost:8080. With a single slash, as in the last
// address, localhost is a path and no host.
TEST(AppConfig, OnlyTheExactAppOriginIsOurs) {
  for (const char* url : {"lumora://localhost", "lumora://localhost/", "lumora://localhost/index.html?full=1",
                          "lumora://localhost?x", "lumora://localhost#top"}) {
    EXPECT_TRUE(is_app_origin_url(url)) << url;
  }
  for (const char* url : {"lumora://localhost.evil.example/", "lumora://localhost:8080/", "lumora://other/",
                          "http://localhost/", "file:///home/", "about:blank", "", "lumora:/localhost/"}) {
    EXPECT_FALSE(is_app_origin_url(url)) << url;
  }
  // Asset addresses have an origin of their own: another host, a port, an empty host or the app's
  // scheme is refused, even when the path looks right.
  EXPECT_TRUE(is_asset_origin_url("asset://localhost/%2Fhome%2Fanna%2Fa.jpg"));
  for (const char* url : {"asset://evil.example/%2Fhome%2Fanna%2Fa.jpg", "asset://localhost.evil/%2Fa",
                          "asset://localhost:80/%2Fa", "asset:///%2Fa", "lumora://localhost/%2Fa"}) {
    EXPECT_FALSE(is_asset_origin_url(url)) << url;
  }
}

// Modifiers become flags and one key remains. Its spelling is made uniform: S becomes s and left
// becomes Left, so later comparisons need only one form.
TEST(AppConfig, AcceleratorsParseOrFailWithTheirText) {
  auto a = runtime::parse_accelerator("CmdOrCtrl+Shift+S");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->control);
  EXPECT_TRUE(a->shift);
  EXPECT_FALSE(a->alt);
  EXPECT_EQ(a->key, "s");
  EXPECT_EQ(runtime::parse_accelerator("Alt+left")->key, "Left");
  EXPECT_EQ(runtime::parse_accelerator("F11")->key, "F11");
  // The first plus separates and the second is the key. Splitting at every plus would lose it,
  // while "Ctrl+" below has nothing behind its separator and fails.
  EXPECT_EQ(runtime::parse_accelerator("CmdOrCtrl++")->key, "+");
  EXPECT_TRUE(runtime::parse_accelerator("CmdOrCtrl++")->control);
  for (const char* bad : {"", "Ctrl+", "Hyper+S", "F25", "Ctrl+Banana"}) {
    auto r = runtime::parse_accelerator(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error_message(), "invalid accelerator `" + std::string(bad) + "`");
  }
}

// Exactly three numbers separated by dots: a missing or fourth part, a leading v or a suffix is
// refused. The last part is 10, so reading one digit would not do.
TEST(AppConfig, VersionsAreThreeNumbers) {
  auto v = SemanticVersion::parse("9.4.10");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 9u);
  EXPECT_EQ(v->minor, 4u);
  EXPECT_EQ(v->patch, 10u);
  EXPECT_EQ(v->text(), "9.4.10");
  for (const char* bad : {"", "9.4", "9.4.10.1", "9.x.1", "v9.4.10", "9.4.10-beta"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace lumora::framework
