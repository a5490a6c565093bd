#include "store/config.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pyjson.h"
#include "support/pystr.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace vestaloom::config {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptBackups = 10;
constexpr std::size_t kMaxExtraWorkers = 9;

Config make_defaults() {
  Config c = Config::object();
  c["openai_api_key"] = "";
  c["gemini_api_key"] = "";
  c["anthropic_api_key"] = "";
  c["cloudflare_worker_url"] = "";
  c["cloudflare_worker_secret"] = "";
  c["cloudflare_workers_extra"] = Config::array();
  c["cloudflare_text_model"] = "cf-free-llama-3.1-8b";
  c["provider_order"] = Config::array({"gemini", "cloudflare", "anthropic", "openai"});
  c["openai_text_fallback"] = false;
  c["gemini_model"] = "gemini-2.5-flash";
  c["gemini_rpd_override"] = 0;
  c["pin_width"] = 1000;
  c["pin_height"] = 1500;
  c["image_model"] = "flux-1-schnell";
  c["watermark_text"] = "";
  c["watermark_enabled"] = false;
  c["overlay_font_path"] = "";
  c["pinterest_client_id"] = "";
  c["pinterest_client_secret"] = "";
  c["pinterest_access_token"] = "";
  c["pinterest_refresh_token"] = "";
  c["pinterest_oauth_redirect_port"] = 8721;
  c["board_mode"] = "auto";
  c["board_fixed"] = "";
  c["default_link"] = "";
  c["ui_collapsed"] = Config::object();
  return c;
}

// "config_" + 8 digits + "_" + 6 digits + ".json", letter case ignored. Anything else in the
// folder (a hand-made "config_old.json") must neither win recovery nor push real backups out.
bool is_backup_name(const std::string& name) {
  static const std::string prefix = "config_", suffix = ".json";
  if (name.size() != prefix.size() + 15 + suffix.size()) return false;
  auto lower = pystr::lower(name);
  if (lower.compare(0, prefix.size(), prefix) != 0) return false;
  if (lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    char c = name[prefix.size() + i];
    if (i == 8 ? c != '_' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A Worker entry member as text: falsy values are "", texts stay as they are.
std::string entry_text(const Config& entry, const char* member) {
  auto it = entry.find(member);
  if (it == entry.end() || !pystr::truthy(*it)) return "";
  return pystr::str(*it);
}

// Carries the access and modification times over, as a copy with its time stamps does.
void copy_times(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  fs::last_write_time(to, fs::last_write_time(from));
#else
  struct stat st{};
  if (::stat(from.c_str(), &st) != 0) throw_os_error(errno, from.string());
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) throw_os_error(errno, to.string());
#endif
}

// Copies the settings file the save will replace (the end of its links, already checked).
void backup_previous(const fs::path& settings_file) {
  auto stamp = clock::format(clock::local_tm(clock::now()), "%Y%m%d_%H%M%S");
  fs::path backup = BACKUP_DIR() / ("config_" + stamp + ".json");
  try {
    if (!fs::is_directory(BACKUP_DIR())) return;  // only initialisation creates the folder
    files::atomic_write(backup, files::read_file(settings_file, files::STATE_FILE_LIMIT), files::kPrivateFile);
    copy_times(settings_file, backup);
  } catch (const OSError&) {
    // A missing backup never stops the save itself.
  } catch (const fs::filesystem_error&) {
  }
}

// Whether anything is at path (a link is followed); a path that cannot be examined (a link loop,
// a folder the user may not enter) fails in the words every other file error uses.
bool there(const fs::path& path) {
  std::error_code ec;
  bool found = fs::exists(path, ec);
  if (ec) throw_os_error(ec.value(), path.string());
  return found;
}

// A folder the start-up sweep visits, and which of the files there are the program's saves.
struct SweptFolder {
  fs::path dir;
  bool (*saved_there)(std::string_view name);
};

// What the program saves in its data folder: the settings, and beside them the Gemini request
// counter (text/gemini_quota) and the Workers' state (image/cf_worker_pool).
bool is_data_file_name(std::string_view name) {
  return name == "config.json" || name == "gemini_quota.json" || name == "cf_worker_state.json";
}

// What the program saves in the backups folder: the backups of the settings.
bool is_backup_file_name(std::string_view name) { return is_backup_name(std::string(name)); }

// What the program saves in "output": a pin's picture, named as pipeline::image_file_name names
// it with ".png", the pin's id, "_" and at most 60 letters, digits or "_".
bool is_pin_picture_name(std::string_view name) {
  constexpr std::string_view png = ".png";
  constexpr std::size_t kTitleLength = 60;
  if (!name.ends_with(png)) return false;
  name.remove_suffix(png.size());
  const std::size_t cut = name.find('_');
  if (cut == 0 || cut == std::string_view::npos) return false;
  const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  if (!std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(cut), is_digit)) return false;
  // Bytes that are no UTF-8 read as U+FFFD, which is no letter.
  const std::u32string title = pystr::to_u32(name.substr(cut + 1));
  return title.size() <= kTitleLength &&
         std::all_of(title.begin(), title.end(), [](char32_t c) { return c == U'_' || pystr::is_alnum(c); });
}

// Whether the folder at dir is reached through a link of its own. One that cannot be examined
// counts as one: there only the program's own names go.
bool through_link(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(dir, ec);
  return ec || fs::is_symlink(status);
}

void prune_backups() {
  auto backups = backup_files();
  for (std::size_t i = kKeptBackups; i < backups.size(); ++i) {
    std::error_code ec;
    fs::remove(backups[i], ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw_os_error(ec.value(), backups[i].string());
  }
}

}  // namespace

fs::path APP_DIR() { return files::home_dir() / ".vestaloom"; }
fs::path CONFIG_PATH() { return APP_DIR() / "config.json"; }
fs::path BACKUP_DIR() { return APP_DIR() / "backups"; }

void init_app_dirs() {
  for (const fs::path& dir : {APP_DIR(), BACKUP_DIR()}) {
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec && ec != std::errc::file_exists) throw_os_error(ec.value(), dir.string());
    // Anything there but a folder fails as making the folder would, a link loop as one.
    std::error_code kind;
    if (fs::is_directory(dir, kind)) continue;
    throw_os_error(kind ? kind.value() : EEXIST, dir.string());
  }
}

void remove_stale_temporaries() {
  // Only the program writes in its own folders. One reached through a link (the data folder kept
  // in a dotfiles folder, the pictures put into a pictures or synced folder) is the user's, where
  // names of the same form may be other programs' unfinished saves: only the temporaries of what
  // the program saves there go.
  const bool data_folder_linked = through_link(APP_DIR());
  const SweptFolder folders[] = {
      {APP_DIR(), is_data_file_name}, {BACKUP_DIR(), is_backup_file_name}, {APP_DIR() / "output", is_pin_picture_name}};
  for (const auto& [dir, saved_there] : folders) {
    if (data_folder_linked || through_link(dir)) {
      files::remove_stale_temporaries_of_saves(dir, saved_there);
    } else {
      files::remove_stale_temporaries(dir);
    }
  }
  // A settings file kept as a link (a dotfiles folder, maybe a repository the user pushes) has
  // its saves' temporaries, and the Worker set-up's, beside the file its links lead to; one a
  // killed save left there holds the keys. That folder is the user's, where names of the same
  // form may be other programs' unfinished saves: only this file's own go. A link no save
  // would follow leads nowhere to clean.
  try {
    if (files::temporary_folder(CONFIG_PATH()) != APP_DIR()) files::remove_stale_temporaries_of(CONFIG_PATH());
  } catch (const OSError&) {
  }
}

const Config& DEFAULT_CONFIG() {
  static const Config defaults = make_defaults();
  return defaults;
}

std::vector<fs::path> backup_files() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(BACKUP_DIR(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && is_backup_name(it->path().filename().string())) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() > b.filename().string();
  });
  return found;
}

Config& _sanitize(Config& cfg) {
  auto it = cfg.find("cloudflare_workers_extra");
  if (it == cfg.end() || !it->is_array()) {
    cfg["cloudflare_workers_extra"] = Config::array();
    return cfg;
  }
  Config entries = Config::array();
  for (const auto& element : *it) {
    if (!element.is_object()) continue;
    if (entries.size() == kMaxExtraWorkers) break;
    Config entry = Config::object();
    entry["label"] = entry_text(element, "label");
    entry["url"] = entry_text(element, "url");
    entry["secret"] = entry_text(element, "secret");
    entries.push_back(std::move(entry));
  }
  cfg["cloudflare_workers_extra"] = std::move(entries);
  return cfg;
}

std::optional<Config> read_settings_file(const fs::path& path) {
  std::string bytes = files::read_file(path, files::STATE_FILE_LIMIT);
  std::string_view text = files::skip_bom(bytes);
  if (!pystr::valid_utf8(text)) return std::nullopt;
  try {
    Config value = pyjson::loads(text);
    if (!value.is_object()) return std::nullopt;
    return value;
  } catch (const JSONDecodeError&) {
    return std::nullopt;
  }
}

namespace {

std::optional<Config> read_candidate(const fs::path& path) {
  auto file = read_settings_file(path);
  if (!file) return std::nullopt;
  Config merged = DEFAULT_CONFIG();
  for (auto it = file->begin(); it != file->end(); ++it) merged[it.key()] = it.value();
  return _sanitize(merged);
}

// A backup that cannot be read (too large, not the user's to read) is passed over as a damaged
// one is: only the settings file's own failure stops the start.
std::optional<Config> readable_backup(const fs::path& backup) {
  try {
    return read_candidate(backup);
  } catch (const OSError&) {
    return std::nullopt;
  }
}

}  // namespace

Config load_config() {
  fs::path path = CONFIG_PATH();
  if (!there(path)) {
    save_config(DEFAULT_CONFIG());
    return DEFAULT_CONFIG();
  }
  if (auto cfg = read_candidate(path)) return *cfg;
  for (const auto& backup : backup_files()) {
    if (auto cfg = readable_backup(backup)) return *cfg;
  }
  return DEFAULT_CONFIG();
}

std::string settings_text(const Config& cfg) {
  std::string text = pyjson::dumps_pretty(cfg);
#ifdef _WIN32
  // Text files on Windows end their lines with CR LF; strings never hold a raw line break.
  text = pystr::replace_all(std::move(text), "\n", "\r\n");
#endif
  return text;
}

void save_config(const Config& cfg) {
  fs::path path = CONFIG_PATH();
  const std::string text = settings_text(cfg);
  // A save the replace would refuse (a FIFO, another account's link, a file the user may not
  // write), one over a file too large to be settings, or one the next start could not read, is
  // refused here, before a backup could copy it or push older ones out.
  const fs::path file = files::file_to_replace(path);
  files::refuse_save_larger_than(path, text.size(), files::STATE_FILE_LIMIT);
  if (there(file)) {
    backup_previous(file);
    prune_backups();
  }
  // Keys and tokens live in this file: private mode, fsync, then one-step rename.
  files::atomic_write(path, text, files::kPrivateFile);
}

}  // namespace vestaloom::config
