#include "store/config.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/settings_holder.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pyjson.h"
#include "testing/child_process.h"
#include "testing/fixed_clock.h"
#include "testing/temp_home.h"

namespace vestaloom::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using testing::in_child;

constexpr const char* kDefaultFile =
    "{\n"
    "  \"openai_api_key\": \"\",\n"
    "  \"gemini_api_key\": \"\",\n"
    "  \"anthropic_api_key\": \"\",\n"
    "  \"cloudflare_worker_url\": \"\",\n"
    "  \"cloudflare_worker_secret\": \"\",\n"
    "  \"cloudflare_workers_extra\": [],\n"
    "  \"cloudflare_text_model\": \"cf-free-llama-3.1-8b\",\n"
    "  \"provider_order\": [\n"
    "    \"gemini\",\n"
    "    \"cloudflare\",\n"
    "    \"anthropic\",\n"
    "    \"openai\"\n"
    "  ],\n"
    "  \"openai_text_fallback\": false,\n"
    "  \"gemini_model\": \"gemini-2.5-flash\",\n"
    "  \"gemini_rpd_override\": 0,\n"
    "  \"pin_width\": 1000,\n"
    "  \"pin_height\": 1500,\n"
    "  \"image_model\": \"flux-1-schnell\",\n"
    "  \"watermark_text\": \"\",\n"
    "  \"watermark_enabled\": false,\n"
    "  \"overlay_font_path\": \"\",\n"
    "  \"pinterest_client_id\": \"\",\n"
    "  \"pinterest_client_secret\": \"\",\n"
    "  \"pinterest_access_token\": \"\",\n"
    "  \"pinterest_refresh_token\": \"\",\n"
    "  \"pinterest_oauth_redirect_port\": 8721,\n"
    "  \"board_mode\": \"auto\",\n"
    "  \"board_fixed\": \"\",\n"
    "  \"default_link\": \"\",\n"
    "  \"ui_collapsed\": {}\n"
    "}";

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::vector<std::string> keys_of(const Config& cfg) {
  std::vector<std::string> keys;
  for (auto it = cfg.begin(); it != cfg.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using testing::FixedClock;

std::string stamp_name(clock::TimePoint t) {
  return "config_" + clock::format(clock::local_tm(t), "%Y%m%d_%H%M%S") + ".json";
}

class SettingsFile : public testing::TempHomeTest {
 protected:
  void SetUp() override { init_app_dirs(); }
  void TearDown() override { clock::set_clock(nullptr); }
  void use_clock() { clock::set_clock(&clock_); }
  FixedClock clock_;
};

TEST_F(SettingsFile, FirstLoadWritesTheExactDefaultFilePrivately) {
  Config cfg = load_config();
  EXPECT_EQ(cfg, DEFAULT_CONFIG());
  EXPECT_EQ(cfg.size(), 26u);
  EXPECT_EQ(read_file(CONFIG_PATH()), kDefaultFile);
  EXPECT_EQ(mode_of(CONFIG_PATH()), 0600u);
  EXPECT_TRUE(fs::is_empty(BACKUP_DIR()));
  EXPECT_EQ(names_in(APP_DIR()), std::vector<std::string>({"backups", "config.json"}));
}

TEST_F(SettingsFile, MissingFileGivesDefaultsEvenWithBackups) {
  write_file(BACKUP_DIR() / "config_20240101_000000.json", R"({"gemini_api_key": "from-backup"})");
  EXPECT_EQ(load_config()["gemini_api_key"], "");
  EXPECT_EQ(read_file(CONFIG_PATH()), kDefaultFile);
}

TEST_F(SettingsFile, MergeKeepsOrderUnknownKeysNullsAndTextAcrossASave) {
  // BOM, a missing default, a null, an unknown key before a default key, non-ASCII text.
  std::string original =
      "\xEF\xBB\xBF{\"zeta\": 1, \"pin_width\": null, \"gemini_api_key\": \"k\\\"ey\","
      " \"note\": \"caf\xC3\xA9 \xE2\x98\x95 \\u00e9\", \"alpha\": [1, {\"b\": 2.5}]}";
  write_file(CONFIG_PATH(), original);
  Config cfg = load_config();
  EXPECT_EQ(read_file(CONFIG_PATH()), original) << "a load rewrites nothing";

  auto keys = keys_of(cfg);
  ASSERT_EQ(keys.size(), 29u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 26), keys_of(DEFAULT_CONFIG()));
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 26, keys.end()),
            std::vector<std::string>({"zeta", "note", "alpha"}));
  EXPECT_TRUE(cfg["pin_width"].is_null());
  EXPECT_EQ(cfg["gemini_api_key"], "k\"ey");
  EXPECT_EQ(cfg["pin_height"], 1500);

  save_config(cfg);
  std::string saved = read_file(CONFIG_PATH());
  EXPECT_EQ(saved.substr(0, 3), "{\n ") << "no byte-order mark";
  EXPECT_NE(saved.find("  \"pin_width\": null,\n"), std::string::npos);
  EXPECT_NE(saved.find("\"gemini_api_key\": \"k\\\"ey\""), std::string::npos);
  EXPECT_NE(saved.find("\"note\": \"caf\xC3\xA9 \xE2\x98\x95 \xC3\xA9\""), std::string::npos);
  EXPECT_NE(saved.find("\"b\": 2.5"), std::string::npos);
  EXPECT_EQ(saved.find('\r'), std::string::npos);
  EXPECT_EQ(saved.back(), '}');
  EXPECT_EQ(load_config(), cfg);
}

TEST_F(SettingsFile, UnreadableContentRecoversFromNewestReadableBackupAndStaysOnDisk) {
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"bad UTF-8", "{\"gemini_api_key\": \"\xFF\xFE\"}"},
      {"not JSON", "gemini_api_key = x"},
      {"truncated", "{\"gemini_api_key\": \"abc\", \"pin_w"},
      {"list", "[{\"gemini_api_key\": \"x\"}]"},
      {"text", "\"x\""},
      {"number", "3"},
      {"boolean", "true"},
      {"null", "null"},
      {"NUL then garbage", std::string("{\"gemini_api_key\": \"x\"}") + '\0' + "garbage"},
      {"nested past the reader's depth",
       "{\"gemini_api_key\": \"x\", \"deep\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& [name, content] : bad) {
    SCOPED_TRACE(name);
    testing::TempHome home;
    init_app_dirs();
    write_file(CONFIG_PATH(), content);
    EXPECT_EQ(load_config(), DEFAULT_CONFIG()) << "no backups: the defaults";

    write_file(BACKUP_DIR() / "config_20240101_090000.json", R"({"gemini_api_key": "older"})");
    write_file(BACKUP_DIR() / "config_20240102_090000.json", R"({"gemini_api_key": "newest-good"})");
    write_file(BACKUP_DIR() / "config_20240103_090000.json", content);
    write_file(BACKUP_DIR() / "config_old.json", R"({"gemini_api_key": "stray"})");
    write_file(BACKUP_DIR() / "CONFIG_zzz.JSON", R"({"gemini_api_key": "stray"})");
    EXPECT_EQ(load_config()["gemini_api_key"], "newest-good");
    EXPECT_EQ(read_file(CONFIG_PATH()), content);
  }
}

// Values Python's json module reads and writes that a stricter reader refuses: a hand-edited
// file holding them loads as itself and a save writes it back byte for byte.
TEST_F(SettingsFile, HandEditedPythonValuesSurviveALoadAndASave) {
  std::string file = std::string(kDefaultFile, std::strlen(kDefaultFile) - 2) +
                     ",\n"
                     "  \"ratio\": NaN,\n"
                     "  \"limits\": [\n    Infinity,\n    -Infinity\n  ],\n"
                     "  \"big\": 123456789012345678901234567890,\n"
                     "  \"negative_big\": -98765432109876543210,\n"
                     "  \"lone\": \"\\ud83d \xC3\xA9\"\n"
                     "}";
  write_file(CONFIG_PATH(), file);
  Config cfg = load_config();
  EXPECT_EQ(cfg.size(), DEFAULT_CONFIG().size() + 5) << "the file itself, not a backup or the defaults";
  EXPECT_TRUE(std::isnan(cfg["ratio"].get<double>()));
  EXPECT_TRUE(pyjson::is_big_int(cfg["big"]));
  save_config(cfg);
  EXPECT_EQ(read_file(CONFIG_PATH()), file);
}

TEST_F(SettingsFile, RecoveryMatchesBackupNamesIgnoringCase) {
  write_file(CONFIG_PATH(), "");
  write_file(BACKUP_DIR() / "config_20240101_090000.json", R"({"gemini_api_key": "lower"})");
  write_file(BACKUP_DIR() / "Config_20230101_090000.JSON", R"({"gemini_api_key": "mixed"})");
  // Names order by character codes: "C" sorts before "c", so the lower-case name comes first.
  EXPECT_EQ(load_config()["gemini_api_key"], "lower");
  fs::remove(BACKUP_DIR() / "config_20240101_090000.json");
  EXPECT_EQ(load_config()["gemini_api_key"], "mixed");
}

TEST_F(SettingsFile, ExtraWorkerListIsRepairedOnLoad) {
  struct Case {
    const char* name;
    std::string value;
    Config expected;
  };
  Config twelve = Config::array();
  Config nine = Config::array();
  for (int i = 0; i < 12; ++i) {
    twelve.push_back({{"url", "u" + std::to_string(i)}});
    if (i < 9) nine.push_back({{"label", ""}, {"url", "u" + std::to_string(i)}, {"secret", ""}});
  }
  const std::vector<Case> cases = {
      {"null", "null", Config::array()},
      {"text", "\"w\"", Config::array()},
      {"number", "4", Config::array()},
      {"object", R"({"url": "x"})", Config::array()},
      {"twelve entries", twelve.dump(), nine},
      {"number then url only", R"([5, {"url": "https://a"}])",
       Config::array({{{"label", ""}, {"url", "https://a"}, {"secret", ""}}})},
      {"mixed members",
       R"([{"secret": " s ", "label": null, "url": 42, "extra": 1}, {"label": false, "url": 0, "secret": [], "x": {}}])",
       Config::array({{{"label", ""}, {"url", "42"}, {"secret", " s "}},
                      {{"label", ""}, {"url", ""}, {"secret", ""}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(CONFIG_PATH(), "{\"cloudflare_workers_extra\": " + c.value + "}");
    Config cfg = load_config();
    EXPECT_EQ(cfg["cloudflare_workers_extra"], c.expected);
    EXPECT_EQ(keys_of(cfg), keys_of(DEFAULT_CONFIG()));
  }
}

TEST_F(SettingsFile, ElevenSavesKeepTenPrivateBackupsOfThePreviousFile) {
  use_clock();
  write_file(BACKUP_DIR() / "config_old.json", "{}");  // not ours: neither counted nor pruned
  Config cfg = load_config();
  std::vector<std::string> made;
  std::string previous;
  for (int i = 0; i < 11; ++i) {
    clock_.t += std::chrono::seconds(1);
    made.push_back(stamp_name(clock_.t));
    previous = read_file(CONFIG_PATH());
    cfg["n"] = i;
    save_config(cfg);
  }
  std::vector<std::string> expected(made.begin() + 1, made.end());
  expected.push_back("config_old.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(BACKUP_DIR()), expected);
  EXPECT_EQ(read_file(BACKUP_DIR() / made.back()), previous);
  EXPECT_EQ(mode_of(BACKUP_DIR() / made.back()), 0600u);
  EXPECT_EQ(mode_of(CONFIG_PATH()), 0600u);
  EXPECT_EQ(load_config()["n"], 10);
}

TEST_F(SettingsFile, BackupCarriesTheFileTimeAndTwoSavesInOneSecondShareOne) {
  use_clock();
  write_file(CONFIG_PATH(), R"({"n": 0})");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
  fs::last_write_time(CONFIG_PATH(), old_time);
  Config cfg = load_config();
  cfg["n"] = 1;
  save_config(cfg);
  fs::path backup = BACKUP_DIR() / stamp_name(clock_.t);
  EXPECT_EQ(fs::last_write_time(backup), old_time);
  cfg["n"] = 2;
  save_config(cfg);
  EXPECT_EQ(names_in(BACKUP_DIR()).size(), 1u);
  EXPECT_EQ(pyjson::loads(read_file(backup))["n"], 1) << "holds the file before the later save";
}

TEST_F(SettingsFile, ASettingsFileThatIsALinkStaysOneAndItsTargetStaysPrivate) {
  // As kept by a dotfiles folder: the link is the user's, the file it names holds the settings.
  const fs::path kept = home_.path() / "dotfiles" / "vestaloom.json";
  write_file(kept, R"({"n": 0})");
  fs::permissions(kept, fs::perms(0644));
  fs::create_symlink(kept, CONFIG_PATH());
  Config cfg = load_config();
  cfg["n"] = 1;
  save_config(cfg);
  EXPECT_TRUE(fs::is_symlink(CONFIG_PATH()));
  EXPECT_EQ(pyjson::loads(read_file(kept))["n"], 1);
  EXPECT_EQ(mode_of(kept), 0600u) << "it holds keys and tokens";
  EXPECT_EQ(names_in(kept.parent_path()), std::vector<std::string>({"vestaloom.json"}));
  ASSERT_EQ(names_in(BACKUP_DIR()).size(), 1u);
  EXPECT_EQ(read_file(BACKUP_DIR() / names_in(BACKUP_DIR())[0]), R"({"n": 0})") << "the backup copies the content";
  EXPECT_EQ(load_config()["n"], 1);
}

TEST_F(SettingsFile, SaveWithoutBackupsFolderStillWritesAndDoesNotRecreateIt) {
  Config cfg = load_config();
  fs::remove_all(BACKUP_DIR());
  cfg["n"] = 1;
  EXPECT_NO_THROW(save_config(cfg));
  EXPECT_FALSE(fs::exists(BACKUP_DIR()));
  EXPECT_EQ(load_config()["n"], 1);
}

TEST_F(SettingsFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  Config cfg = load_config();
  std::string before = read_file(CONFIG_PATH());
  cfg["big"] = std::string(200000, 'x');
  int status = in_child([&] {
    // A file-size limit makes the write itself fail (root ignores folder permissions).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      save_config(cfg);
    } catch (const OSError&) {
      return 0;
    }
    return 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save must raise OSError";
  EXPECT_EQ(read_file(CONFIG_PATH()), before);
  EXPECT_EQ(names_in(APP_DIR()), std::vector<std::string>({"backups", "config.json"}));
  EXPECT_EQ(names_in(BACKUP_DIR()).size(), 1u) << "the backup happened before the write";
}

TEST_F(SettingsFile, ASaveOntoAFifoIsRefusedWithoutWaitingOnIt) {
  Config cfg = load_config();
  fs::remove(CONFIG_PATH());
  ASSERT_EQ(::mkfifo(CONFIG_PATH().c_str(), 0600), 0);
  int status = in_child([&] {
    ::alarm(10);  // a save that waits on the FIFO ends here
    try {
      save_config(cfg);
    } catch (const OSError& e) {
      return std::string(e.what()) == "Is a FIFO, not a regular file: '" + CONFIG_PATH().string() + "'" ? 0 : 2;
    }
    return 3;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "the save waited on the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: another message; 3: saved";
  struct stat st{};
  ASSERT_EQ(::lstat(CONFIG_PATH().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(names_in(BACKUP_DIR()), std::vector<std::string>{});
}

// A FIFO at the settings file, or at the end of its link: the load (at start-up and when
// Settings opens) ends with the error, as for a folder there, and so does Save Settings' save;
// neither waits for a writer, writes over the FIFO or adds a backup.
TEST_F(SettingsFile, AFifoSettingsFileEndsTheLoadAndTheSaveWithTheErrorWithoutWaitingOnIt) {
  for (bool linked : {false, true}) {
    const fs::path fifo = linked ? home_.path() / "dotfiles" / "vestaloom.json" : CONFIG_PATH();
    fs::remove(CONFIG_PATH());
    fs::create_directories(fifo.parent_path());
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    if (linked) fs::create_symlink(fifo, CONFIG_PATH());
    const auto outcome = testing::answer_within(10, [] {
      std::string out;
      try {
        load_config();
        out = "loaded";
      } catch (const OSError& e) {
        out = e.what();
      }
      try {
        SettingsHolder(DEFAULT_CONFIG()).save();
        out += "\nsaved";
      } catch (const OSError& e) {
        out += std::string("\n") + e.what();
      }
      return out;
    });
    std::string error = "Is a FIFO, not a regular file: '" + CONFIG_PATH().string() + "'";
    if (linked) error += " (a link to '" + fifo.string() + "')";
    EXPECT_EQ(outcome, error + "\n" + error) << "linked: " << linked << " (nullopt: it waited on the FIFO)";
    struct stat st{};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(fs::is_symlink(CONFIG_PATH()), linked);
    EXPECT_EQ(names_in(BACKUP_DIR()), std::vector<std::string>{});
  }
}

// Sparse: the size costs no disk and no time.
void make_file_of_size(const fs::path& p, std::uintmax_t size) {
  write_file(p, "");
  fs::resize_file(p, size);
}

// A settings file too large to be one, or a link loop at the settings file: the load (at
// start-up and when Settings opens) and Save Settings' save end with one message naming the
// file, and the save neither replaces it nor copies it into a backup.
TEST_F(SettingsFile, ASettingsFileFarTooLargeOrALinkLoopEndsTheLoadAndTheSaveInOneWording) {
  const std::uintmax_t too_large = files::STATE_FILE_LIMIT + 1;
  const fs::path elsewhere = home_.path() / "dotfiles" / "vestaloom.json";
  struct Case {
    const char* label;
    std::function<void()> make;
    std::string error;
  };
  const std::string path = "'" + CONFIG_PATH().string() + "'";
  const Case cases[] = {
      {"too large", [&] { make_file_of_size(CONFIG_PATH(), too_large); },
       "Is too large to read (16.1 MB; at most 16 MB): " + path},
      {"too large behind a link",
       [&] {
         make_file_of_size(elsewhere, too_large);
         fs::create_symlink(elsewhere, CONFIG_PATH());
       },
       "Is too large to read (16.1 MB; at most 16 MB): " + path + " (a link to '" + elsewhere.string() + "')"},
      {"a link to itself", [&] { fs::create_symlink(CONFIG_PATH(), CONFIG_PATH()); },
       "[Errno 40] Too many levels of symbolic links: " + path},
      {"two links to each other",
       [&] {
         fs::create_symlink(CONFIG_PATH(), elsewhere);
         fs::create_symlink(elsewhere, CONFIG_PATH());
       },
       "[Errno 40] Too many levels of symbolic links: " + path},
  };
  for (const auto& c : cases) {
    fs::remove(CONFIG_PATH());
    fs::remove_all(elsewhere.parent_path());
    fs::create_directories(elsewhere.parent_path());
    c.make();
    std::string outcome;
    try {
      load_config();
      outcome = "loaded";
    } catch (const std::exception& e) {
      outcome = error_text(e);
    }
    try {
      SettingsHolder(DEFAULT_CONFIG()).save();
      outcome += "\nsaved";
    } catch (const std::exception& e) {
      outcome += "\n" + error_text(e);
    }
    EXPECT_EQ(outcome, "OSError: " + c.error + "\nOSError: " + c.error) << c.label;
    std::error_code ec;
    if (fs::is_regular_file(CONFIG_PATH(), ec)) {
      EXPECT_EQ(fs::file_size(CONFIG_PATH()), too_large) << c.label;
    }
    EXPECT_EQ(names_in(BACKUP_DIR()), std::vector<std::string>{}) << c.label;
  }
}

// A backup that cannot be read (larger than a read takes, or one the user may not read) is
// passed over at start-up as one with bad JSON is: the start takes the next backup that reads.
TEST_F(SettingsFile, RecoveryPassesOverABackupThatCannotBeRead) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"one byte over the bound", [](const fs::path& p) { make_file_of_size(p, files::STATE_FILE_LIMIT + 1); }},
      {"2 GB, sparse", [](const fs::path& p) { make_file_of_size(p, 2048 * files::kMegabyte); }},
      {"no read permission",
       [](const fs::path& p) {
         write_file(p, R"({"gemini_api_key": "unreadable"})");
         fs::permissions(p, fs::perms::none);
       }},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    init_app_dirs();
    write_file(CONFIG_PATH(), "{\"gemini_api_key\": ");
    write_file(BACKUP_DIR() / "config_20240101_090000.json", R"({"gemini_api_key": "older-good"})");
    c.make(BACKUP_DIR() / "config_20240102_090000.json");
    // As another account when the test runs as root, who may read any file.
    if (::geteuid() == 0) {
      for (const auto& e : fs::recursive_directory_iterator(home.path())) {
        ASSERT_EQ(::lchown(e.path().c_str(), testing::kOtherAccount, testing::kOtherAccount), 0) << e.path();
      }
      ASSERT_EQ(::chown(home.path().c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
    }
    const int code = testing::as_other_account([] { return load_config()["gemini_api_key"] == "older-good" ? 0 : 2; });
    EXPECT_EQ(code, 0) << c.label << " (0: the older good backup; 1: the start failed; 2: other settings)";
  }
}

// A save whose file the next read would refuse is refused before its backup, in the words of
// that read: Save Settings over a valid file of exactly the bound writes more (every default
// key, indented). A save of exactly the bound is written and reads back.
TEST_F(SettingsFile, ASaveTheNextReadWouldRefuseIsRefusedBeforeItsBackup) {
  const std::string head = "{\"blob\": \"", tail = "\"}";
  const std::string at_bound = head + std::string(files::STATE_FILE_LIMIT - head.size() - tail.size(), 'x') + tail;
  write_file(CONFIG_PATH(), at_bound);
  Config cfg = load_config();
  ASSERT_TRUE(cfg.contains("blob")) << "the file itself, not the defaults";
  std::string outcome = "saved";
  try {
    SettingsHolder(cfg).save();
  } catch (const std::exception& e) {
    outcome = error_text(e);
  }
  EXPECT_EQ(outcome, "OSError: Is too large to read (16.1 MB; at most 16 MB): '" + CONFIG_PATH().string() + "'");
  EXPECT_TRUE(read_file(CONFIG_PATH()) == at_bound) << "the file stays byte for byte";
  EXPECT_EQ(names_in(BACKUP_DIR()), std::vector<std::string>{});
  EXPECT_EQ(names_in(APP_DIR()), std::vector<std::string>({"backups", "config.json"}));

  cfg["blob"] = "";
  cfg["blob"] = std::string(files::STATE_FILE_LIMIT - settings_text(cfg).size(), 'x');
  save_config(cfg);
  EXPECT_EQ(fs::file_size(CONFIG_PATH()), files::STATE_FILE_LIMIT);
  EXPECT_TRUE(load_config() == cfg);
}

// A save the replace refuses is refused before its backup: the ten backups there stay the same
// ten, and none copies a file behind a link the save may not follow.
TEST_F(SettingsFile, ASaveThatWillBeRefusedMakesNoBackupAndPrunesNone) {
  use_clock();
  Config cfg = load_config();
  for (int i = 0; i < 10; ++i) {
    clock_.t += std::chrono::seconds(1);
    cfg["n"] = i;
    save_config(cfg);
  }
  const std::vector<std::string> backups = names_in(BACKUP_DIR());
  ASSERT_EQ(backups.size(), 10u);
  const std::string denied = "[Errno 13] Permission denied: '" + CONFIG_PATH().string() + "'";
  // Each refusal, tried over several seconds, as repeated clicks on Save Settings would be.
  const auto refused_saves = [&](const std::function<int()>& save) {
    for (int i = 0; i < 3; ++i) {
      clock_.t += std::chrono::seconds(1);
      EXPECT_EQ(save(), 0) << "0: refused with \"" << denied << "\"; 2: another message; 3: saved";
    }
  };
  const auto save_refused = [&] {
    try {
      save_config(cfg);
    } catch (const PermissionError& e) {
      return e.what() == denied ? 0 : 2;
    }
    return 3;
  };

  // A settings file the user may not write (as another account when the test runs as root,
  // who may write any file).
  const std::string before = read_file(CONFIG_PATH());
  fs::permissions(CONFIG_PATH(), fs::perms(0444));
  if (::geteuid() == 0) {
    std::vector<fs::path> data = {home_.path(), APP_DIR(), BACKUP_DIR(), CONFIG_PATH()};
    for (const auto& b : backups) data.push_back(BACKUP_DIR() / b);
    for (const auto& p : data) ASSERT_EQ(::chown(p.c_str(), testing::kOtherAccount, testing::kOtherAccount), 0) << p;
  }
  refused_saves([&] { return testing::as_other_account(save_refused); });
  EXPECT_EQ(names_in(BACKUP_DIR()), backups);
  EXPECT_EQ(read_file(CONFIG_PATH()), before);

  // Another account's link in a data folder everyone may write, as /tmp is, naming that
  // account's own file: the save may not follow it, and the backup may not copy it.
  if (::geteuid() != 0) return;
  const fs::path theirs = home_.path() / "theirs.json";
  write_file(theirs, R"({"their": "secret"})");
  ASSERT_EQ(::chown(theirs.c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
  fs::remove(CONFIG_PATH());
  fs::create_symlink(theirs, CONFIG_PATH());
  ASSERT_EQ(::lchown(CONFIG_PATH().c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
  ASSERT_EQ(::chown(APP_DIR().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(APP_DIR().c_str(), 01777), 0);
  refused_saves(save_refused);
  EXPECT_EQ(names_in(BACKUP_DIR()), backups);
  for (const auto& b : names_in(BACKUP_DIR())) EXPECT_EQ(read_file(BACKUP_DIR() / b).find("their"), std::string::npos) << b;
  EXPECT_EQ(read_file(theirs), R"({"their": "secret"})");
}

TEST_F(SettingsFile, StartUpRemovesOldTemporariesOfKilledSaves) {
  auto minutes_ago = [](const fs::path& p, int m) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(m));
  };
  const fs::path output = APP_DIR() / "output";
  const std::vector<fs::path> stale = {APP_DIR() / ".config.json.AbC123.tmp", APP_DIR() / ".vestaloom-AbCd1234.tmp",
                                       BACKUP_DIR() / ".vestaloom-Zz9Zz9Zz.tmp", output / ".vestaloom-0000aaaa.tmp",
                                       output / ".7_Soup.png.qW3eR5.tmp"};
  const std::vector<fs::path> kept = {APP_DIR() / ".vestaloom-Young000.tmp", APP_DIR() / "notes.tmp",
                                      output / "7_Soup.png", APP_DIR() / "config.json"};
  for (const auto& p : stale) write_file(p, "{\"openai_api_key\": \"sk\"}");
  for (const auto& p : kept) write_file(p, "x");
  for (const auto& p : stale) minutes_ago(p, 2);
  for (const auto& p : kept) {
    if (p.filename() != ".vestaloom-Young000.tmp") minutes_ago(p, 2);
  }
  remove_stale_temporaries();
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(SettingsFile, StartUpRemovesOldTemporariesBesideTheFileTheSettingsLinksLeadTo) {
  // A save through links writes its temporary beside the file at their end (a dotfiles folder,
  // maybe a repository the user pushes, the home folder itself); the folders the links pass
  // through never get one. That folder is the user's: what other programs left there is theirs.
  struct Case {
    std::string label;
    std::vector<std::pair<fs::path, fs::path>> links;  // link, what it names
    fs::path end;                                      // the folder of the file at the end
    bool another_accounts_link = false;                // one the system's guard would not follow
  };
  const fs::path dotfiles = home_.path() / "dotfiles", hop = home_.path() / "hop";
  const Case cases[] = {
      {"one link", {{CONFIG_PATH(), dotfiles / "vestaloom.json"}}, dotfiles},
      {"two links, the first relative",
       {{CONFIG_PATH(), "../hop/settings.json"}, {hop / "settings.json", dotfiles / "vestaloom.json"}},
       dotfiles},
      {"a link into the home folder", {{CONFIG_PATH(), home_.path() / "vestaloom.json"}}, home_.path()},
      {"another account's link in a folder everyone may write", {{CONFIG_PATH(), dotfiles / "vestaloom.json"}},
       dotfiles, true},
  };
  for (const auto& c : cases) {
    if (c.another_accounts_link && ::geteuid() != 0) continue;
    for (const fs::path& dir : {dotfiles, hop}) fs::remove_all(dir);
    fs::remove(CONFIG_PATH());
    for (const auto& [link, to] : c.links) {
      fs::create_directories(link.parent_path());
      fs::create_symlink(to, link);
    }
    // The save's own temporary, and the longer name earlier versions gave that file's.
    const std::vector<fs::path> ours = {c.end / ".vestaloom-Old12345.tmp", c.end / ".vestaloom.json.AbC123.tmp"};
    const std::vector<fs::path> others = {
        c.end / ".vestaloom-Old12345.tmp.bak", c.end / "vestaloom-Old12345.tmp", c.end / ".vestaloom-Old1234.tmp",
        hop / ".vestaloom-Hop12345.tmp",       c.end / "vestaloom.json",
        // Other programs' crashed saves, each maybe the only copy of what they were writing.
        c.end / ".notes.json.A1b2C3.tmp",      c.end / ".holiday.png.Zz9Yy8.tmp",
        c.end / ".settings.json.AbC123.tmp"};
    const fs::path young = c.end / ".vestaloom-Young000.tmp";
    for (const auto& list : {ours, others}) {
      for (const auto& p : list) {
        write_file(p, "{\"openai_api_key\": \"sk\"}");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(2));
      }
    }
    write_file(young, "{\"openai_api_key\": \"sk\"}");
    const unsigned app_dir_mode = mode_of(APP_DIR());
    if (c.another_accounts_link) {
      ASSERT_EQ(::lchown(CONFIG_PATH().c_str(), testing::kOtherAccount, testing::kOtherAccount), 0);
      ASSERT_EQ(::chmod(APP_DIR().c_str(), 01777), 0);
    }
    remove_stale_temporaries();
    ASSERT_EQ(::chmod(APP_DIR().c_str(), app_dir_mode), 0);
    for (const auto& p : ours) EXPECT_EQ(fs::exists(p), c.another_accounts_link) << c.label << ": " << p;
    for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << c.label << ": " << p;
    EXPECT_TRUE(fs::exists(young)) << c.label << ": a temporary of a save still running";
    for (const auto& list : {ours, others}) {
      for (const auto& p : list) fs::remove(p);
    }
    fs::remove(young);
  }
}

TEST_F(SettingsFile, StartUpRemovesInFoldersReachedThroughLinksOnlyTheTemporariesOfItsOwnSaves) {
  // The data folder kept in a dotfiles folder, the pictures or backups put into a pictures or
  // synced folder: those folders are the user's, and other programs' unfinished saves there may
  // be the only copy of what they were writing. Folders only the program writes keep the wide
  // sweep, whatever links also lead to them.
  const fs::path home = home_.path(), data = APP_DIR(), backups = BACKUP_DIR(), output = APP_DIR() / "output";
  const std::string any_save = ".vestaloom-Old12345.tmp", settings = ".config.json.AbC123.tmp",
                    counter = ".gemini_quota.json.AbC123.tmp", workers = ".cf_worker_state.json.AbC123.tmp",
                    backup = ".config_20240101_120000.json.AbC123.tmp", picture = ".7_Soup.png.qW3eR5.tmp",
                    picture_accented = ".12_Caf\xC3\xA9_au_lait.png.x9Y8z7.tmp";
  // Then other programs' crashed saves, and names a pin's picture never has.
  const std::vector<std::string> all = {any_save, settings, counter, workers, backup, picture, picture_accented,
                                        ".holiday.png.Zz9Yy8.tmp", ".notes.json.A1b2C3.tmp",
                                        ".12_Soup_.jpg.png.x9Y8z7.tmp", ".Soup.png.x9Y8z7.tmp"};
  const std::vector<std::string>& wide = all;  // every one of the form, in a folder only the program writes
  const std::vector<std::string> of_data = {any_save, settings, counter, workers}, of_backups = {any_save, backup},
                                 of_output = {any_save, picture, picture_accented},
                                 of_both = {any_save, backup, picture, picture_accented};
  struct Case {
    std::string label;
    std::vector<std::pair<fs::path, fs::path>> links;  // link, what it names, made in this order
    std::vector<std::pair<fs::path, std::vector<std::string>>> swept;  // a folder, what goes there
  };
  const fs::path pins = home / "Pictures" / "pins", synced = home / "Sync" / "vestaloom",
                 dotfiles = home / "dotfiles" / "vestaloom";
  const Case cases[] = {
      {"output a link to a pictures folder", {{output, pins}}, {{pins, of_output}, {data, wide}, {backups, wide}}},
      {"backups a link into a synced folder", {{backups, synced}}, {{synced, of_backups}, {data, wide}}},
      {"output a chain of links, the first relative",
       {{home / "hop", pins}, {output, "../hop"}},
       {{pins, of_output}, {data, wide}, {backups, wide}}},
      {"backups and output links to one folder", {{backups, synced}, {output, synced}}, {{synced, of_both}}},
      {"the data folder a link", {{data, dotfiles}},
       {{dotfiles, of_data}, {dotfiles / "backups", of_backups}, {dotfiles / "output", of_output}}},
      {"the data folder a link and output a link to the folder above its end",
       {{data, dotfiles}, {dotfiles / "output", home / "dotfiles"}},
       {{home / "dotfiles", of_output}, {dotfiles, of_data}, {dotfiles / "backups", of_backups}}},
      {"output a link to the home folder, above the data folder", {{output, home}},
       {{home, of_output}, {data, wide}, {backups, wide}}},
      {"output a link to the backups, backups a link to the data folder",
       {{output, backups}, {backups, data}},
       {{data, wide}}},
      {"output a link to the real backups folder", {{output, backups}}, {{backups, wide}, {data, wide}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    for (const fs::path& dir : {home / "Pictures", home / "Sync", home / "dotfiles", home / "hop"}) fs::remove_all(dir);
    fs::create_directories(pins);
    fs::create_directories(synced);
    fs::create_directories(dotfiles / "backups");
    fs::create_directories(dotfiles / "output");
    for (const fs::path& dir : {data, backups, output}) {  // real folders where no link takes their place
      bool linked = false;
      for (const auto& [link, to] : c.links) linked = linked || link == dir || link == data;
      if (!linked) fs::create_directories(dir);
    }
    for (const auto& [link, to] : c.links) {
      fs::remove_all(link);
      fs::create_symlink(to, link);
    }
    for (const auto& [dir, gone] : c.swept) {
      for (const auto& name : all) {
        write_file(dir / name, "{\"openai_api_key\": \"sk\"}");
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::minutes(2));
      }
      write_file(dir / ".vestaloom-Young000.tmp", "{\"openai_api_key\": \"sk\"}");
    }
    remove_stale_temporaries();
    for (const auto& [dir, gone] : c.swept) {
      for (const auto& name : all) {
        const bool goes = std::find(gone.begin(), gone.end(), name) != gone.end();
        EXPECT_EQ(fs::exists(dir / name), !goes) << c.label << ": " << (dir / name);
      }
      EXPECT_TRUE(fs::exists(dir / ".vestaloom-Young000.tmp")) << c.label << ": " << dir;
    }
  }
}

TEST_F(SettingsFile, KilledSaverNeverLeavesAPartialFile) {
  // Two versions large enough that a write takes a while; the file must always be one of them.
  std::vector<Config> versions(2, DEFAULT_CONFIG());
  versions[0]["blob"] = std::string(300000, 'a');
  versions[1]["blob"] = std::string(150000, 'b');
  std::set<std::string> allowed = {settings_text(versions[0]), settings_text(versions[1])};
  save_config(versions[0]);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 25; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int i = 0;; ++i) {
        try {
          save_config(versions[i % 2]);
        } catch (...) {
          ::_exit(3);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver failed on its own";
    std::string text = read_file(CONFIG_PATH());
    ASSERT_TRUE(allowed.count(text)) << "round " << round << ": " << text.size() << " bytes";
    EXPECT_NO_THROW(pyjson::loads(text));
  }
}

}  // namespace
}  // namespace vestaloom::config
