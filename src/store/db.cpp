#include "store/db.h"

#include <algorithm>
#include <new>

#include <sqlite3.h>

#include "store/config.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/pyjson.h"
#include "support/pystr.h"

namespace vestaloom::db {

namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 5000;

const char* const SCHEMA = R"(CREATE TABLE IF NOT EXISTS pins (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    provider_used TEXT,
    image_prompt TEXT,
    pin_title TEXT,
    pin_description TEXT,
    alt_text TEXT,
    overlay_text TEXT,
    badge_text TEXT DEFAULT '',
    cta_text TEXT DEFAULT '',
    style TEXT DEFAULT '',
    niche TEXT DEFAULT '',
    custom_prompt TEXT DEFAULT '',
    custom_prompt_toggles TEXT DEFAULT '',
    image_path TEXT,
    link TEXT DEFAULT '',
    board TEXT DEFAULT '',
    error TEXT,
    created_at REAL,
    updated_at REAL
))";

// Columns an older table may lack, in the order they are added.
const char* const kLaterColumns[] = {"link", "board", "badge_text", "cta_text",
                                     "style", "niche", "custom_prompt", "custom_prompt_toggles"};

using TextMember = std::optional<std::string> PinRow::*;

const std::vector<std::pair<std::string_view, TextMember>>& text_members() {
  static const std::vector<std::pair<std::string_view, TextMember>> members = {
      {"provider_used", &PinRow::provider_used}, {"image_prompt", &PinRow::image_prompt},
      {"pin_title", &PinRow::pin_title}, {"pin_description", &PinRow::pin_description},
      {"alt_text", &PinRow::alt_text}, {"overlay_text", &PinRow::overlay_text},
      {"badge_text", &PinRow::badge_text}, {"cta_text", &PinRow::cta_text},
      {"style", &PinRow::style}, {"niche", &PinRow::niche},
      {"custom_prompt", &PinRow::custom_prompt},
      {"custom_prompt_toggles", &PinRow::custom_prompt_toggles},
      {"image_path", &PinRow::image_path}, {"link", &PinRow::link}, {"board", &PinRow::board},
      {"error", &PinRow::error}};
  return members;
}

TextMember find_text_member(std::string_view column) {
  for (const auto& [name, member] : text_members()) {
    if (name == column) return member;
  }
  return nullptr;
}

[[noreturn]] void raise(int rc, const std::string& message) {
  switch (rc & 0xFF) {
    case SQLITE_NOMEM: throw std::bad_alloc();
    case SQLITE_CONSTRAINT: throw IntegrityError(message);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: throw DatabaseError(message);
    default: throw OperationalError(message);
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) raise(rc, sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int i, const std::string& v) {
    check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  void bind(int i, std::int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
  void bind(int i, double v) { check(sqlite3_bind_double(stmt_, i, v)); }

  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    raise(rc, sqlite3_errmsg(db_));
  }
  void run() { while (step()) {} }
  // Ready to run again with new values.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int columns() const { return sqlite3_column_count(stmt_); }
  std::string_view name(int i) const { return sqlite3_column_name(stmt_, i); }
  bool is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  std::string text(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string();
  }
  std::optional<std::string> opt_text(int i) const {
    if (is_null(i)) return std::nullopt;
    return text(i);
  }
  std::int64_t int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double real(int i) const { return sqlite3_column_double(stmt_, i); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) raise(rc, sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection per operation. Closing without commit() lets the engine discard every
// uncommitted change, so a failed operation leaves the database as it was.
class Connection {
 public:
  Connection() {
    std::string path = DB_PATH().string();
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      raise(rc, message);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void exec(const std::string& sql) { Statement(db_, sql).run(); }
  Statement prepare(const std::string& sql) { return Statement(db_, sql); }
  // Takes the write lock up front so waiting for another writer goes through the busy
  // time-out instead of failing at once halfway through.
  void begin_write() { exec("BEGIN IMMEDIATE"); }
  void commit() { exec("COMMIT"); }
  // False when the engine has ended the transaction itself, rolling back all it held: a
  // trigger's RAISE(ROLLBACK), or a full disk or an I/O error halfway through.
  bool in_transaction() const { return !sqlite3_get_autocommit(db_); }
  int changes() const { return sqlite3_changes(db_); }
  std::int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// Where each column of a result lands in a PinRow; worked out once per query, not per row.
struct ColumnPlan {
  enum Kind { Id, Title, Status, CreatedAt, UpdatedAt, Text, Other } kind = Other;
  TextMember member = nullptr;
};

std::vector<ColumnPlan> plan_columns(const Statement& st) {
  std::vector<ColumnPlan> plan(static_cast<std::size_t>(st.columns()));
  for (int i = 0; i < st.columns(); ++i) {
    std::string_view name = st.name(i);
    ColumnPlan& c = plan[static_cast<std::size_t>(i)];
    if (name == "id") {
      c.kind = ColumnPlan::Id;
    } else if (name == "title") {
      c.kind = ColumnPlan::Title;
    } else if (name == "status") {
      c.kind = ColumnPlan::Status;
    } else if (name == "created_at") {
      c.kind = ColumnPlan::CreatedAt;
    } else if (name == "updated_at") {
      c.kind = ColumnPlan::UpdatedAt;
    } else if (TextMember member = find_text_member(name)) {
      c.kind = ColumnPlan::Text;
      c.member = member;
    }
  }
  return plan;
}

PinRow read_row(const Statement& st, const std::vector<ColumnPlan>& plan) {
  PinRow row;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const int col = static_cast<int>(i);
    switch (plan[i].kind) {
      case ColumnPlan::Id: row.id = st.int64(col); break;
      case ColumnPlan::Title: row.title = st.text(col); break;
      case ColumnPlan::Status: row.status = st.text(col); break;
      case ColumnPlan::CreatedAt:
        if (!st.is_null(col)) row.created_at = st.real(col);
        break;
      case ColumnPlan::UpdatedAt:
        if (!st.is_null(col)) row.updated_at = st.real(col);
        break;
      case ColumnPlan::Text: row.*plan[i].member = st.opt_text(col); break;
      case ColumnPlan::Other: break;
    }
  }
  return row;
}

PinRow read_row(const Statement& st) { return read_row(st, plan_columns(st)); }

std::vector<PinRow> query_rows(const std::string& sql) {
  Connection conn;
  Statement st = conn.prepare(sql);
  std::vector<PinRow> rows;
  std::vector<ColumnPlan> plan;
  while (st.step()) {
    if (plan.empty()) plan = plan_columns(st);
    rows.push_back(read_row(st, plan));
  }
  return rows;
}

// The entry at position i, stripped, when it is a non-empty text; else "".
std::string entry_at(const std::optional<std::vector<std::optional<std::string>>>& list, std::size_t i) {
  if (!list || i >= list->size() || !(*list)[i] || (*list)[i]->empty()) return "";
  return pystr::strip(*(*list)[i]);
}

double now_seconds() { return clock::unix_seconds(clock::now()); }

}  // namespace

fs::path DB_PATH() { return config::APP_DIR() / "vestaloom.db"; }

const std::vector<std::string>& COLUMNS() {
  static const std::vector<std::string> columns = {
      "id", "title", "status", "provider_used", "image_prompt", "pin_title", "pin_description",
      "alt_text", "overlay_text", "badge_text", "cta_text", "style", "niche", "custom_prompt",
      "custom_prompt_toggles", "image_path", "link", "board", "error", "created_at", "updated_at"};
  return columns;
}

std::optional<std::string> PinRow::text(std::string_view column) const {
  if (column == "id") return std::to_string(id);
  if (column == "title") return title;
  if (column == "status") return status;
  if (column == "created_at" || column == "updated_at") {
    const auto& v = column == "created_at" ? created_at : updated_at;
    if (!v) return std::nullopt;
    return pyjson::float_repr(*v);
  }
  if (TextMember member = find_text_member(column)) return this->*member;
  throw KeyError(std::string(column));
}

void init_db() {
  std::error_code ec;
  fs::create_directory(config::APP_DIR(), ec);
  if (ec) throw_os_error(ec.value(), config::APP_DIR().string());
  Connection conn;
  conn.exec(SCHEMA);
  std::vector<std::string> present;
  Statement info = conn.prepare("PRAGMA table_info(pins)");
  while (info.step()) present.push_back(info.text(1));
  for (const char* column : kLaterColumns) {
    if (std::find(present.begin(), present.end(), column) != present.end()) continue;
    try {
      conn.exec(std::string("ALTER TABLE pins ADD COLUMN ") + column + " TEXT DEFAULT ''");
    } catch (const DatabaseError& e) {
      // Another copy of the program may have added it meanwhile; any other refusal (locked,
      // read-only, I/O) must stop start-up rather than surface later as a failing query.
      if (!pystr::starts_with(e.what(), "duplicate column name")) throw;
    }
  }
}

std::vector<std::int64_t> add_titles(const std::vector<std::string>& titles,
                                     const std::optional<std::vector<std::optional<std::string>>>& links,
                                     const std::optional<std::vector<std::optional<std::string>>>& boards,
                                     const std::string& style, const std::string& niche,
                                     const std::string& custom_prompt,
                                     const std::string& custom_prompt_toggles) {
  double now = now_seconds();
  std::vector<std::int64_t> ids;
  Connection conn;
  conn.begin_write();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    std::string title = pystr::strip(titles[i]);
    if (title.empty()) continue;
    Statement st = conn.prepare(
        "INSERT INTO pins (title, status, link, board, style, niche, custom_prompt, "
        "custom_prompt_toggles, created_at, updated_at) VALUES (?, 'pending', ?, ?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, title);
    st.bind(2, entry_at(links, i));
    st.bind(3, entry_at(boards, i));
    st.bind(4, style);
    st.bind(5, niche);
    st.bind(6, custom_prompt);
    st.bind(7, custom_prompt_toggles);
    st.bind(8, now);
    st.bind(9, now);
    st.run();
    ids.push_back(conn.last_id());
  }
  conn.commit();
  return ids;
}

void update_pin(std::int64_t pin_id, const Fields& fields) {
  const auto& columns = COLUMNS();
  std::string sql = "UPDATE pins SET ";
  std::vector<const std::string*> values;
  for (const auto& [column, value] : fields) {
    if (column == "id") throw ValueError("A pin's id cannot be changed");
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
      throw KeyError("Unknown pin column: " + column);
    }
    if (column == "updated_at") continue;
    // Safe to splice: the name matched the fixed column list above.
    sql += column + " = ?, ";
    values.push_back(&value);
  }
  sql += "updated_at = ? WHERE id = ?";
  double now = now_seconds();
  Connection conn;
  conn.begin_write();
  Statement st = conn.prepare(sql);
  int i = 1;
  for (const std::string* v : values) st.bind(i++, *v);
  st.bind(i++, now);
  st.bind(i, pin_id);
  st.run();
  conn.commit();
}

namespace {

const char* const kSetStatus = "UPDATE pins SET status = ?, updated_at = ? WHERE id = ?";

// The status writes of a batch, one pin at a time, through statements prepared once per
// connection. Without `moves` every pin is written; with it each pin is read first and written
// when it exists and `moves` says so.
class StatusWriter {
 public:
  StatusWriter(Connection& conn, const std::string& status, const std::function<bool(const PinRow&)>* moves)
      : status_(status), moves_(moves), update_(conn.prepare(kSetStatus)),
        read_(conn.prepare("SELECT * FROM pins WHERE id = ?")), plan_(plan_columns(read_)) {}

  // True when the pin was written.
  bool write(std::int64_t pin_id) {
    if (moves_ && !moves_now(pin_id)) return false;
    update_.reset();
    update_.bind(1, status_);
    update_.bind(2, now_seconds());
    update_.bind(3, pin_id);
    update_.run();
    return true;
  }

 private:
  bool moves_now(std::int64_t pin_id) {
    read_.reset();
    read_.bind(1, pin_id);
    std::optional<PinRow> pin;
    if (read_.step()) pin = read_row(read_, plan_);
    read_.reset();  // done with the row before it is written
    return pin && (*moves_)(*pin);
  }

  const std::string& status_;
  const std::function<bool(const PinRow&)>* moves_;
  Statement update_, read_;
  std::vector<ColumnPlan> plan_;
};

// The whole batch in one transaction: one commit for the lot, where one per pin makes a long
// batch take seconds. A write that fails alone is answered by committing the writes before it
// and passing its error on. False when nothing of the batch is kept: the engine rolled the
// transaction back itself, or the commit failed; the connection is closed by then, so its lock
// is free for another try. `written` counts the pins kept.
bool write_in_one_transaction(const std::vector<std::int64_t>& pin_ids, const std::string& status,
                              const std::function<bool(const PinRow&)>* moves, std::size_t& written) {
  const auto nothing_kept = [&written] {
    written = 0;
    return false;
  };
  Connection conn;
  conn.begin_write();
  try {
    StatusWriter writer(conn, status, moves);
    for (std::int64_t id : pin_ids) written += writer.write(id);
  } catch (...) {
    if (!conn.in_transaction()) return nothing_kept();
    try {
      conn.commit();
    } catch (...) {
      return nothing_kept();
    }
    throw;
  }
  try {
    conn.commit();
  } catch (...) {
    return nothing_kept();
  }
  return true;
}

// The batch again with a commit per pin, as separate writes would have stored it: stops at the
// first pin that fails, whose error passes on; the pins before it keep their new status.
void write_pin_by_pin(const std::vector<std::int64_t>& pin_ids, const std::string& status,
                      const std::function<bool(const PinRow&)>* moves, std::size_t& written) {
  Connection conn;
  StatusWriter writer(conn, status, moves);
  for (std::int64_t id : pin_ids) {
    conn.begin_write();
    const bool wrote = writer.write(id);
    conn.commit();
    written += wrote;  // only once it is kept
  }
}

void write_statuses(const std::vector<std::int64_t>& pin_ids, const std::string& status,
                    const std::function<bool(const PinRow&)>* moves, std::size_t& written) {
  written = 0;
  if (pin_ids.empty()) return;
  if (!write_in_one_transaction(pin_ids, status, moves, written)) write_pin_by_pin(pin_ids, status, moves, written);
}

}  // namespace

void set_statuses(const std::vector<std::int64_t>& pin_ids, const std::string& status, std::size_t* written) {
  std::size_t count = 0;
  write_statuses(pin_ids, status, nullptr, written ? *written : count);
}

std::size_t move_statuses(const std::vector<std::int64_t>& pin_ids, const std::function<bool(const PinRow&)>& moves,
                          const std::string& status) {
  std::size_t written = 0;
  write_statuses(pin_ids, status, &moves, written);
  return written;
}

std::optional<PinRow> get_pin(std::int64_t pin_id) {
  Connection conn;
  Statement st = conn.prepare("SELECT * FROM pins WHERE id = ?");
  st.bind(1, pin_id);
  if (!st.step()) return std::nullopt;
  return read_row(st);
}

std::vector<std::optional<PinRow>> get_pins(const std::vector<std::int64_t>& pin_ids) {
  std::vector<std::optional<PinRow>> rows;
  if (pin_ids.empty()) return rows;
  rows.reserve(pin_ids.size());
  Connection conn;
  Statement st = conn.prepare("SELECT * FROM pins WHERE id = ?");
  const std::vector<ColumnPlan> plan = plan_columns(st);
  for (std::int64_t id : pin_ids) {
    st.reset();
    st.bind(1, id);
    rows.push_back(st.step() ? std::optional<PinRow>(read_row(st, plan)) : std::nullopt);
  }
  return rows;
}

std::vector<PinRow> get_all_pins() { return query_rows("SELECT * FROM pins ORDER BY id DESC"); }

std::vector<PinRow> get_pending_pins() {
  return query_rows("SELECT * FROM pins WHERE status IN ('pending', 'error') ORDER BY id");
}

int delete_pins_by_status(const std::vector<std::string>& statuses) {
  if (statuses.empty()) return 0;
  std::string marks;
  for (std::size_t i = 0; i < statuses.size(); ++i) marks += i ? ",?" : "?";
  Connection conn;
  conn.begin_write();
  Statement st = conn.prepare("DELETE FROM pins WHERE status IN (" + marks + ")");
  for (std::size_t i = 0; i < statuses.size(); ++i) st.bind(static_cast<int>(i + 1), statuses[i]);
  st.run();
  int deleted = conn.changes();
  conn.commit();
  return deleted;
}

std::vector<std::pair<std::string, int>> count_pins_by_status() {
  Connection conn;
  Statement st = conn.prepare("SELECT status, COUNT(*) as c FROM pins GROUP BY status ORDER BY status");
  std::vector<std::pair<std::string, int>> counts;
  while (st.step()) counts.emplace_back(st.text(0), static_cast<int>(st.int64(1)));
  return counts;
}

std::string export_ready_pins_json() {
  Connection conn;
  Statement st = conn.prepare(
      "SELECT title, pin_title, pin_description, alt_text, image_path FROM pins "
      "WHERE status = 'ready' ORDER BY id");
  pyjson::Json pins = pyjson::Json::array();
  while (st.step()) {
    pyjson::Json pin = pyjson::Json::object();
    for (int i = 0; i < st.columns(); ++i) {
      auto v = st.opt_text(i);
      pin[std::string(st.name(i))] = v ? pyjson::Json(*v) : pyjson::Json();
    }
    pins.push_back(std::move(pin));
  }
  return pyjson::dumps_pretty(pins);
}

}  // namespace vestaloom::db
