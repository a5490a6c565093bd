// What the Queue screen's tests share: pins written straight into the store, raw SQL to make
// the store fail on purpose, and image files on disk.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "store/config.h"
#include "store/db.h"
#include "testing/temp_home.h"

namespace vestaloom::screens::queue::testing {

// Runs SQL on the pin database outside the store's own functions.
inline void sql(const std::string& statement) {
  sqlite3* db = nullptr;
  sqlite3_open(db::DB_PATH().c_str(), &db);
  char* err = nullptr;
  int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(msg);
}

// A pin with the given status and fields, as a run or an action would have left it.
inline std::int64_t add_pin(const std::string& title, const std::string& status, db::Fields fields = {}) {
  std::int64_t id = db::add_titles({title}).at(0);
  fields.emplace_back("status", status);
  db::update_pin(id, fields);
  return id;
}

// A small file standing in for a finished pin image.
inline std::string image_file(const std::string& name) {
  auto p = config::APP_DIR() / "output" / (name + ".png");
  vestaloom::testing::write_file(p, "\x89PNG fake " + name);
  return p.string();
}

// Makes every read of the pins fail until undone.
inline void break_reads() { sql("ALTER TABLE pins RENAME TO pins_away"); }
inline void mend_reads() { sql("ALTER TABLE pins_away RENAME TO pins"); }
// Makes every status write fail.
inline void break_writes() {
  sql("CREATE TRIGGER no_writes BEFORE UPDATE ON pins BEGIN SELECT RAISE(ABORT, 'disk refused the write'); END");
}

// Makes the status write of one pin fail. With "ABORT" the engine undoes that write alone; with
// "ROLLBACK" the whole transaction, as it does when the disk fills up at that row.
inline void refuse_writes_of(std::int64_t id, const std::string& undoing = "ABORT") {
  sql("CREATE TRIGGER refuse_one BEFORE UPDATE ON pins WHEN OLD.id = " + std::to_string(id) + " BEGIN SELECT RAISE(" +
      undoing + ", 'disk refused the write'); END");
}
inline void accept_writes() { sql("DROP TRIGGER IF EXISTS refuse_one"); }

// The database file's change counter: the engine adds one for every committed write transaction.
inline std::uint32_t commits_so_far() {
  std::string head = vestaloom::testing::read_file(db::DB_PATH()).substr(24, 4);
  std::uint32_t n = 0;
  for (unsigned char c : head) n = n << 8 | c;
  return n;
}

}  // namespace vestaloom::screens::queue::testing
