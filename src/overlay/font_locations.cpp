#include "overlay/font_locations.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "support/files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fontconfig/fontconfig.h>
#include <unistd.h>
#endif

namespace vestaloom::overlay {

namespace fs = std::filesystem;

fs::path executable_dir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return fs::path(buf).parent_path();
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
#endif
}

namespace {

std::vector<fs::path> system_font_dirs() {
  std::vector<fs::path> dirs;
#ifdef _WIN32
  if (const char* windir = std::getenv("WINDIR")) dirs.emplace_back(fs::path(windir) / "Fonts");
  if (const char* local = std::getenv("LOCALAPPDATA"))
    dirs.emplace_back(fs::path(local) / "Microsoft" / "Windows" / "Fonts");
#else
  // The program's home rule: without $HOME the account's home still has the user's fonts.
  const fs::path home = files::home_dir();
  if (home.is_absolute()) {
    dirs.emplace_back(home / ".local/share/fonts");
    dirs.emplace_back(home / ".fonts");
  }
  dirs.emplace_back("/usr/local/share/fonts");
  dirs.emplace_back("/usr/share/fonts");
#endif
  return dirs;
}

}  // namespace

std::optional<fs::path> find_font_file(std::string_view name) {
  std::error_code ec;
  if (fs::exists(fs::path(name), ec)) return fs::absolute(fs::path(name), ec);
  for (const fs::path& dir : system_font_dirs()) {
    if (!fs::is_directory(dir, ec)) continue;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() == name) return it->path();
    }
    ec.clear();
  }
  return std::nullopt;
}

std::optional<fs::path> default_sans_font() {
#ifdef _WIN32
  if (const char* windir = std::getenv("WINDIR")) {
    fs::path arial = fs::path(windir) / "Fonts" / "arialbd.ttf";
    std::error_code ec;
    if (fs::exists(arial, ec)) return arial;
  }
  return std::nullopt;
#else
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return std::nullopt;
  std::optional<fs::path> found;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold"));
  if (pattern != nullptr) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
        found = fs::path(reinterpret_cast<const char*>(file));
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  FcConfigDestroy(config);
  return found;
#endif
}

}  // namespace vestaloom::overlay
