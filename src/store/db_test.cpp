#include "store/db.h"

#include <functional>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/config.h"
#include "support/pyjson.h"
#include "testing/temp_home.h"

namespace vestaloom::db {
namespace {

namespace fs = std::filesystem;
using Links = std::vector<std::optional<std::string>>;

// A raw connection for setting up fixtures the store itself never makes.
class Raw {
 public:
  Raw() {
    fs::create_directories(DB_PATH().parent_path());
    EXPECT_EQ(sqlite3_open(DB_PATH().c_str(), &db_), SQLITE_OK);
  }
  ~Raw() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }
  std::vector<std::string> column_names() {
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "PRAGMA table_info(pins)", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return names;
  }

 private:
  sqlite3* db_ = nullptr;
};

class PinStore : public testing::TempHomeTest {
 protected:
  void SetUp() override { init_db(); }
  PinRow pin(std::int64_t id) {
    auto row = get_pin(id);
    EXPECT_TRUE(row.has_value()) << id;
    return row.value_or(PinRow{});
  }
};

TEST(PinStoreSchema, FreshDatabaseHasTheTwentyOneColumnsAndInitTwiceChangesNothing) {
  testing::TempHome home;
  ASSERT_FALSE(fs::exists(config::APP_DIR()));
  init_db();
  EXPECT_TRUE(fs::exists(DB_PATH()));
  EXPECT_EQ(Raw().column_names(), COLUMNS());
  add_titles({"A"});
  init_db();
  EXPECT_EQ(Raw().column_names(), COLUMNS());
  EXPECT_EQ(get_all_pins().size(), 1u);
}

void make_old_table() {
  Raw raw;
  raw.exec(
      "CREATE TABLE pins (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
      "status TEXT NOT NULL DEFAULT 'pending', provider_used TEXT, image_prompt TEXT, pin_title TEXT, "
      "pin_description TEXT, alt_text TEXT, overlay_text TEXT, image_path TEXT, error TEXT, "
      "created_at REAL, updated_at REAL)");
  raw.exec(
      "INSERT INTO pins (title, status, pin_title, image_path, created_at, updated_at) "
      "VALUES ('Old', 'ready', 'Old pin', '/img/1.png', 1.5, 2.5)");
}

TEST(PinStoreSchema, OldThirteenColumnTableIsUpgradedInPlace) {
  testing::TempHome home;
  make_old_table();
  init_db();
  auto names = Raw().column_names();
  ASSERT_EQ(names.size(), 21u);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 13, names.end()),
            std::vector<std::string>({"link", "board", "badge_text", "cta_text", "style", "niche",
                                      "custom_prompt", "custom_prompt_toggles"}));
  auto rows = get_all_pins();
  ASSERT_EQ(rows.size(), 1u);
  const PinRow& r = rows[0];
  for (const char* c : {"link", "board", "badge_text", "cta_text", "style", "niche", "custom_prompt",
                        "custom_prompt_toggles"}) {
    EXPECT_EQ(r.text(c), "") << c;
  }
  EXPECT_EQ(r.title, "Old");
  EXPECT_EQ(r.status, "ready");
  EXPECT_EQ(r.pin_title, "Old pin");
  EXPECT_EQ(r.image_path, "/img/1.png");
  EXPECT_EQ(r.provider_used, std::nullopt);
  EXPECT_EQ(r.created_at, 1.5);
  EXPECT_EQ(r.updated_at, 2.5);
}

TEST(PinStoreSchema, UpgradeThatTheEngineRefusesStopsInit) {
  testing::TempHome home;
  make_old_table();
  Raw locker;
  locker.exec("BEGIN IMMEDIATE");  // another writer holds the database past the busy time-out
  try {
    init_db();
    FAIL() << "init_db hid a refused column addition";
  } catch (const OperationalError& e) {
    EXPECT_STREQ(e.what(), "database is locked");
  }
}

TEST_F(PinStore, AddTitlesAlignsLinksAndBoardsByPosition) {
  auto ids = add_titles({"  Alpha \t", " \u00a0 ", "Beta"}, Links{"l1", "l2", "l3"}, std::nullopt,
                        "bold", "food", " raw prompt ", "a,b");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_LT(ids[0], ids[1]);
  PinRow a = pin(ids[0]), b = pin(ids[1]);
  EXPECT_EQ(a.title, "Alpha");
  EXPECT_EQ(a.link, "l1");
  EXPECT_EQ(b.title, "Beta");
  EXPECT_EQ(b.link, "l3");
  for (const PinRow* r : {&a, &b}) {
    EXPECT_EQ(r->status, "pending");
    EXPECT_EQ(r->board, "");
    EXPECT_EQ(r->style, "bold");
    EXPECT_EQ(r->niche, "food");
    EXPECT_EQ(r->custom_prompt, " raw prompt ") << "batch values are stored unchanged";
    EXPECT_EQ(r->custom_prompt_toggles, "a,b");
    ASSERT_TRUE(r->created_at);
    EXPECT_EQ(r->created_at, r->updated_at);
  }
  EXPECT_EQ(a.created_at, b.created_at);

  // Short lists, missing entries and white space alone all give "".
  ids = add_titles({"C", "D", "E", "F"}, Links{" x\u3000", std::nullopt, " \u001f "},
                   Links{std::nullopt, "  board  "});
  ASSERT_EQ(ids.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"x", ""}, {"", "board"}, {"", ""}, {"", ""}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    PinRow r = pin(ids[i]);
    EXPECT_EQ(r.link, expected[i].first) << i;
    EXPECT_EQ(r.board, expected[i].second) << i;
  }
  EXPECT_TRUE(add_titles({}).empty());
  EXPECT_TRUE(add_titles({" ", ""}).empty());
  EXPECT_EQ(get_all_pins().size(), 6u);
}

// The database file's change counter: the engine adds one for every committed write transaction.
std::uint32_t commits_so_far() {
  std::string head = testing::read_file(DB_PATH()).substr(24, 4);
  std::uint32_t n = 0;
  for (unsigned char c : head) n = n << 8 | c;
  return n;
}

TEST_F(PinStore, StatusBatchesAreOneCommitAndAFailureKeepsTheWritesBeforeIt) {
  auto ids = add_titles({"A", "B", "C", "D"});
  update_pin(ids[2], {{"status", "ready"}});
  const double before = pin(ids[0]).updated_at.value();
  auto is_ready = [](const PinRow& p) { return p.status == "ready"; };
  struct Case {
    const char* label;
    std::vector<std::int64_t> order;
    std::int64_t refused;  // the pin whose write the store refuses, 0 for none
    std::vector<std::string> after;  // statuses of A..D afterwards
  };
  const Case cases[] = {
      {"all written", {ids[3], ids[1], ids[0]}, 0, {"posted", "posted", "ready", "posted"}},
      {"refused at the second", {ids[3], ids[1], ids[0]}, ids[1], {"pending", "pending", "ready", "posted"}},
  };
  for (bool moving : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.label) + (moving ? ", moving the ready pins" : "");
      Raw().exec("UPDATE pins SET status = 'pending' WHERE status != 'ready'");
      if (c.refused) {
        Raw().exec("CREATE TRIGGER refuse BEFORE UPDATE ON pins WHEN OLD.id = " + std::to_string(c.refused) +
                   " BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
      }
      const std::uint32_t commits = commits_so_far();
      auto order = c.order;
      if (moving) order.push_back(ids[2]);  // moved back from "ready" only when it is reached
      try {
        if (moving) {
          EXPECT_EQ(move_statuses(order, [&](const PinRow& p) { return !is_ready(p); }, "posted"), 3u) << label;
        } else {
          set_statuses(order, "posted");
        }
        EXPECT_EQ(c.refused, 0) << label << ": the refusal was not reported";
      } catch (const IntegrityError& e) {
        EXPECT_NE(std::string(e.what()).find("disk refused the write"), std::string::npos) << label;
      }
      EXPECT_EQ(commits_so_far(), commits + 1) << label;
      std::vector<std::string> after;
      for (auto id : ids) after.push_back(pin(id).status);
      EXPECT_EQ(after, c.after) << label;
      if (c.refused) Raw().exec("DROP TRIGGER refuse");
    }
  }
  EXPECT_GT(pin(ids[3]).updated_at.value(), before) << "each write renews updated_at";
  EXPECT_NO_THROW(set_statuses({}, "posted"));
  EXPECT_EQ(move_statuses({ids[0] + 100}, is_ready, "posted"), 0u) << "a pin that is gone is passed over";
}

// Set-up run on every connection opened while this lives, the store's own included: for what
// holds per connection (foreign keys, a size limit, a commit hook), which the store never sets.
class OnEveryConnection {
 public:
  explicit OnEveryConnection(std::function<void(sqlite3*)> setup) {
    setup_() = std::move(setup);
    sqlite3_auto_extension(entry());
  }
  explicit OnEveryConnection(const std::string& sql)
      : OnEveryConnection([sql](sqlite3* db) {
          EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        }) {}
  ~OnEveryConnection() { sqlite3_cancel_auto_extension(entry()); }
  OnEveryConnection(const OnEveryConnection&) = delete;
  OnEveryConnection& operator=(const OnEveryConnection&) = delete;

 private:
  static std::function<void(sqlite3*)>& setup_() {
    static std::function<void(sqlite3*)> setup;
    return setup;
  }
  static int run(sqlite3* db, char**, const sqlite3_api_routines*) {
    setup_()(db);
    return SQLITE_OK;
  }
  using Entry = void (*)();
  static Entry entry() { return reinterpret_cast<Entry>(&run); }
};

int page_count() {
  sqlite3* db = nullptr;
  sqlite3_open(DB_PATH().c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st, nullptr);
  int pages = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  sqlite3_close(db);
  return pages;
}

// Failures after which the engine keeps nothing of the batch's transaction, next to the one it
// answers by undoing the failing write alone. Either way the outcome is that of a commit per pin:
// the pins met before the failing one have the new status, it and the rest keep theirs, and the
// error reaches the caller, so the pins sent are never left "ready" to be sent again.
TEST(PinStoreStatusBatch, FailureKeepsTheWritesBeforeTheFailingPinAlsoWhenTheEngineDropsTheTransaction) {
  struct Case {
    const char* label;
    std::string setup;  // run on a connection of its own before the batch; %ID is the failing pin
    std::string each_connection;  // %ROOM: the database's pages now, plus two
    std::string error;
    bool integrity;
  };
  const Case cases[] = {
      {"RAISE(ABORT)",
       "CREATE TRIGGER refuse BEFORE UPDATE ON pins WHEN OLD.id = %ID BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "", "refused", true},
      {"RAISE(ROLLBACK)",
       "CREATE TRIGGER refuse BEFORE UPDATE ON pins WHEN OLD.id = %ID BEGIN SELECT RAISE(ROLLBACK, 'refused'); END",
       "", "refused", true},
      // Room for two pins' writes (see the rows below); the engine rolls the transaction back.
      {"full database", "", "PRAGMA max_page_count = %ROOM", "database or disk is full", false},
      // A deferred foreign key is checked at the commit, which the engine then refuses.
      {"refused commit",
       "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
       "CREATE TABLE child (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TRIGGER orphan AFTER UPDATE ON pins WHEN OLD.id = %ID BEGIN INSERT INTO child VALUES (7); END",
       "PRAGMA foreign_keys = ON", "FOREIGN KEY constraint failed", true},
  };
  auto fill = [](std::string text, const std::string& mark, const std::string& value) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
    return text;
  };
  for (bool moving : {false, true}) {
    for (const auto& c : cases) {
      const std::string label = std::string(c.label) + (moving ? ", Mark as Posted" : ", Quick Post");
      testing::TempHome home;
      init_db();
      auto ids = add_titles({"A", "B", "C", "D", "E"});
      // Each row fills its page to within a few bytes of what a page keeps of a row: the status
      // write (a longer status, a time stamp where there was none) moves part of it to a new page.
      Raw().exec("UPDATE pins SET status = 'ready', created_at = 1.5, updated_at = NULL, "
                 "pin_description = printf('%.*c', 4020, '-')");
      const std::vector<std::int64_t> order = {ids[4], ids[2], ids[0], ids[3], ids[1]};
      if (!c.setup.empty()) Raw().exec(fill(c.setup, "%ID", std::to_string(order[2])));
      const std::string status = moving ? "posted" : "quick_post_sent";
      std::size_t written = 99;
      {
        OnEveryConnection limits(fill(c.each_connection, "%ROOM", std::to_string(page_count() + 2)));
        try {
          if (moving) {
            move_statuses(order, [](const PinRow& p) { return p.status == "ready"; }, status);
          } else {
            set_statuses(order, status, &written);
          }
          ADD_FAILURE() << label << ": the failure was not reported";
        } catch (const DatabaseError& e) {
          EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << label << ": " << e.what();
          EXPECT_EQ(dynamic_cast<const IntegrityError*>(&e) != nullptr, c.integrity) << label;
        }
      }
      std::vector<std::string> after;
      for (auto id : order) after.push_back(get_pin(id).value_or(PinRow{}).status);
      EXPECT_EQ(after, std::vector<std::string>({status, status, "ready", "ready", "ready"})) << label;
      // What Quick Post tells the user: how many of the pins it handed over are marked.
      if (!moving) {
        EXPECT_EQ(written, 2u) << label << ": the count of pins written";
      }
    }
  }
}

// A disk with room for a commit per pin but not for the batch's one: every pin is written after
// all and nothing is reported, as separate writes would have it.
TEST_F(PinStore, StatusBatchWhoseCommitIsRefusedIsWrittenPinByPinInFull) {
  auto ids = add_titles({"A", "B", "C"});
  update_pin(ids[1], {{"status", "ready"}});
  static int changes_at_last_commit = 0;
  OnEveryConnection one_change_per_commit([](sqlite3* db) {
    changes_at_last_commit = 0;
    sqlite3_commit_hook(
        db,
        [](void* handle) {
          const int now = sqlite3_total_changes(static_cast<sqlite3*>(handle));
          if (now - changes_at_last_commit > 1) return 1;  // turns the commit into a rollback
          changes_at_last_commit = now;
          return 0;
        },
        db);
  });
  auto statuses = [&] {
    std::vector<std::string> now;
    for (auto id : ids) now.push_back(pin(id).status);
    return now;
  };
  set_statuses({ids[2], ids[0]}, "quick_post_sent");
  EXPECT_EQ(statuses(), std::vector<std::string>({"quick_post_sent", "ready", "quick_post_sent"}));
  EXPECT_EQ(move_statuses(ids, [](const PinRow& p) { return p.status == "quick_post_sent"; }, "posted"), 2u);
  EXPECT_EQ(statuses(), std::vector<std::string>({"posted", "ready", "posted"}));
}

TEST_F(PinStore, GetPinsReadsEachIdInTurnAndMarksTheGoneOnes) {
  auto ids = add_titles({"A", "B"});
  auto rows = get_pins({ids[1], ids[1] + 50, ids[0], ids[1]});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]->title, "B");
  EXPECT_FALSE(rows[1].has_value());
  EXPECT_EQ(rows[2]->title, "A");
  EXPECT_EQ(rows[3]->text("updated_at"), pin(ids[1]).text("updated_at"));
  EXPECT_TRUE(get_pins({}).empty());
}

TEST_F(PinStore, FailingInsertRollsTheWholeBatchBack) {
  Raw().exec(
      "CREATE TRIGGER boom BEFORE INSERT ON pins WHEN NEW.title = 'Boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(add_titles({"First", "Second", "Boom", "Last"}), IntegrityError);
  EXPECT_TRUE(get_all_pins().empty());
}

TEST_F(PinStore, NewRowKeepsNullApartFromEmptyText) {
  auto id = add_titles({"T"})[0];
  PinRow r = pin(id);
  for (const char* c : {"provider_used", "image_prompt", "pin_title", "pin_description", "alt_text",
                        "overlay_text", "image_path", "error"}) {
    EXPECT_EQ(r.text(c), std::nullopt) << c;
  }
  EXPECT_EQ(r.text("badge_text"), "");
  EXPECT_EQ(r.text("cta_text"), "");
  update_pin(id, {{"status", "generating_meta"}, {"error", ""}});
  EXPECT_EQ(pin(id).error, "");
  EXPECT_EQ(pin(id).text("id"), std::to_string(id));
  EXPECT_THROW(r.text("nope"), KeyError);
}

TEST_F(PinStore, UpdatePinSetsBoundValuesAndStampsUpdatedAt) {
  auto id = add_titles({"T"})[0];
  PinRow before = pin(id);
  const std::string tricky = "O'Brien\"); DROP TABLE pins; --";
  update_pin(id, {{"status", "generating_image"}, {"pin_title", tricky}, {"updated_at", "0"}});
  PinRow after = pin(id);
  EXPECT_EQ(after.status, "generating_image");
  EXPECT_EQ(after.pin_title, tricky);
  EXPECT_GE(after.updated_at.value(), before.updated_at.value()) << "the caller's updated_at is replaced";
  EXPECT_EQ(after.created_at, before.created_at);

  update_pin(id, {});
  EXPECT_EQ(pin(id).status, "generating_image");
  EXPECT_NO_THROW(update_pin(id + 100, {{"status", "ready"}}));
  EXPECT_EQ(get_all_pins().size(), 1u);
}

TEST_F(PinStore, BadColumnNamesWriteNothing) {
  auto id = add_titles({"T"})[0];
  update_pin(id, {{"updated_at", ""}});  // a known stamp to compare with
  PinRow before = pin(id);
  const std::vector<std::pair<Fields, bool>> cases = {
      {{{"status", "ready"}, {"bogus", "x"}}, true},
      {{{"status", "ready"}, {"title = 'x', status", "x"}}, true},
      {{{"status", "ready"}, {"id", "99"}}, false},
  };
  for (const auto& [fields, is_key_error] : cases) {
    SCOPED_TRACE(fields.back().first);
    if (is_key_error) {
      EXPECT_THROW(update_pin(id, fields), KeyError);
    } else {
      EXPECT_THROW(update_pin(id, fields), ValueError);
    }
    PinRow now = pin(id);
    EXPECT_EQ(now.status, "pending");
    EXPECT_EQ(now.updated_at, before.updated_at);
    EXPECT_EQ(now.id, id);
  }
}

TEST_F(PinStore, ListingsCountsAndDeletion) {
  const std::vector<std::string> statuses = {"pending", "generating_meta", "error", "ready", "generating_image",
                                             "quick_post_sent", "posted", "pending"};
  std::vector<std::int64_t> ids;
  for (const auto& s : statuses) {
    ids.push_back(add_titles({"t-" + s})[0]);
    update_pin(ids.back(), {{"status", s}});
  }
  auto pending = get_pending_pins();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].id, ids[0]);
  EXPECT_EQ(pending[1].id, ids[2]);
  EXPECT_EQ(pending[2].id, ids[7]);

  auto all = get_all_pins();
  ASSERT_EQ(all.size(), statuses.size());
  EXPECT_EQ(all.front().id, ids.back());
  EXPECT_EQ(all.back().id, ids.front());

  using Counts = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(count_pins_by_status(),
            (Counts{{"error", 1}, {"generating_image", 1}, {"generating_meta", 1}, {"pending", 2},
                    {"posted", 1}, {"quick_post_sent", 1}, {"ready", 1}}));

  EXPECT_EQ(delete_pins_by_status({}), 0);
  EXPECT_EQ(delete_pins_by_status({"posted", "error", "no-such"}), 2);
  EXPECT_EQ(get_all_pins().size(), statuses.size() - 2);
  auto fresh = add_titles({"after"})[0];
  EXPECT_GT(fresh, ids.back()) << "ids of deleted rows are never given again";

  EXPECT_EQ(delete_pins_by_status({"pending", "generating_meta", "generating_image", "ready",
                                   "quick_post_sent"}), 7);
  EXPECT_TRUE(count_pins_by_status().empty());
}

TEST_F(PinStore, ExportWritesReadyPinsAsIndentedJsonByIdWithNullsAndRawText) {
  EXPECT_EQ(export_ready_pins_json(), "[]");
  auto ids = add_titles({"Crème brûlée 🍮", "Not ready", "Second"});
  update_pin(ids[0], {{"status", "ready"}, {"pin_title", "Say \"hi\"\\"}, {"pin_description", "line1\nline2"},
                      {"alt_text", ""}, {"image_path", "/o/1.png"}});
  update_pin(ids[2], {{"status", "ready"}});
  EXPECT_EQ(export_ready_pins_json(),
            "[\n"
            "  {\n"
            "    \"title\": \"Crème brûlée 🍮\",\n"
            "    \"pin_title\": \"Say \\\"hi\\\"\\\\\",\n"
            "    \"pin_description\": \"line1\\nline2\",\n"
            "    \"alt_text\": \"\",\n"
            "    \"image_path\": \"/o/1.png\"\n"
            "  },\n"
            "  {\n"
            "    \"title\": \"Second\",\n"
            "    \"pin_title\": null,\n"
            "    \"pin_description\": null,\n"
            "    \"alt_text\": null,\n"
            "    \"image_path\": null\n"
            "  }\n"
            "]");
}

}  // namespace
}  // namespace vestaloom::db
