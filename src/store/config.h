// The settings store: the data folder, the settings dictionary with its defaults, and the
// settings file "config.json" with rolling backups, always replaced whole in one step.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace vestaloom::config {

using Config = nlohmann::ordered_json;

// Paths are formed from the home folder on every call, so a changed $HOME (tests) is seen.
std::filesystem::path APP_DIR();      // $HOME/.vestaloom
std::filesystem::path CONFIG_PATH();  // APP_DIR()/config.json
std::filesystem::path BACKUP_DIR();   // APP_DIR()/backups

// Creates APP_DIR and BACKUP_DIR, one level each; an existing folder is no error.
void init_app_dirs();

// Deletes what saves killed midway left behind: temporaries older than a minute in the data
// folder (settings, Worker state, Gemini counter), its backups, its "output" folder of pin
// pictures and, for a settings file kept as a link, the folder of the file its links lead to.
// In a folder reached through a link (the data folder, backups or output being one) only the
// temporaries of the program's own saves there go. Best effort; run once at start-up.
void remove_stale_temporaries();

// The 26 defaults, in file order. Never changed; loads hand out copies.
const Config& DEFAULT_CONFIG();

// Reads the settings file merged over the defaults; recovers from the newest readable backup
// when the file's content is unreadable (a backup that cannot be read at all is passed over);
// writes the defaults when there is no file. Raises only the settings file's own file-system
// errors.
Config load_config();

// Backs up the previous file, keeps the ten newest backups, then replaces the settings file
// whole (mode 0600 on POSIX). A save the replace would refuse, or one larger than the next
// load reads, fails first, with no backup made and none pruned.
void save_config(const Config& cfg);

// Repairs cloudflare_workers_extra in place (a list of at most 9 label/url/secret entries).
Config& _sanitize(Config& cfg);

// The JSON object a settings file holds, unmerged; nullopt when its content is unreadable
// (bad UTF-8, not JSON, not an object). File-system errors pass on.
std::optional<Config> read_settings_file(const std::filesystem::path& path);

// The exact bytes save_config writes for cfg.
std::string settings_text(const Config& cfg);

// Backup files that recovery and pruning consider ("config_YYYYMMDD_HHMMSS.json", case
// ignored), greatest name first. A missing folder gives an empty list.
std::vector<std::filesystem::path> backup_files();

}  // namespace vestaloom::config
