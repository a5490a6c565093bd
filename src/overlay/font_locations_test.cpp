#include "overlay/font_locations.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "testing/temp_home.h"

namespace vestaloom::overlay {
namespace {

namespace fs = std::filesystem;

// A font only the account's own font folder holds, removed again with whatever was made for it.
class AccountFont {
 public:
  explicit AccountFont(const fs::path& account_home) {
    fonts_ = account_home / ".fonts";
    std::error_code ec;
    made_fonts_ = !fs::exists(fonts_, ec) && fs::create_directory(fonts_, ec);
    name_ = "vestaloom-home-test-" + std::to_string(::getpid()) + ".ttf";
    folder_ = fonts_ / ("vestaloom-home-test-" + std::to_string(::getpid()));
    if (!fs::create_directory(folder_, ec)) return;
    testing::write_file(folder_ / name_, "not read: only the name is looked for");
    ready_ = true;
  }
  ~AccountFont() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    if (made_fonts_) fs::remove(fonts_, ec);
  }
  bool ready() const { return ready_; }
  const std::string& name() const { return name_; }
  fs::path file() const { return folder_ / name_; }

 private:
  fs::path fonts_, folder_;
  std::string name_;
  bool made_fonts_ = false, ready_ = false;
};

TEST(FindFontFile, WithoutHomeTheAccountsFontFolderIsSearched) {
  testing::TempHome home;  // gives HOME back afterwards
  const struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  AccountFont font(pw->pw_dir);
  if (!font.ready()) GTEST_SKIP() << "cannot write into " << pw->pw_dir;
  for (const char* how : {"unset", "empty"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "unset") {
      ::unsetenv("HOME");
    } else {
      ::setenv("HOME", "", 1);
    }
    EXPECT_EQ(find_font_file(font.name()), font.file());
  }
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(find_font_file(font.name()), std::nullopt);
}

}  // namespace
}  // namespace vestaloom::overlay
