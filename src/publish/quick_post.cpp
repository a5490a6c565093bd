/*
 * Turns pins into JSON payloads with the image embedded and puts them on the local server's queue.
 * Database rows become batch items, items have their required members checked, and both the batch
 * and the single path end in build(), which reads the image. Publishing comes after building, so
 * an error while building leaves the earlier queue as it was. Clipboard and browser calls come
 * last or stand alone, and their exceptions are swallowed.
 */
#include "publish/quick_post.h"

#include <system_error>
#include <utility>

#include "net/browser.h"
#include "publish/clipboard.h"
#include "store/config.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"

namespace vestaloom::quick_post {

namespace {

using pyjson::Json;

Json json_of(const Text& t) { return t ? Json(*t) : Json(nullptr); }

// The extension reads "" for a pin without a link or board.
Json or_empty(const Json& v) {
  // Null and "" both become ""; other values pass through unchanged.
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return "";
  return v;
}

// Returns a reference into item, good only while that item lives. KeyError carries the name in
// single quotes, so a missing alt_text reads 'alt_text'.
const Json& member(const BatchItem& item, const char* name) {
  if (!item.is_object()) throw TypeError("a batch item must be a map");
  auto it = item.find(name);
  if (it == item.end()) throw KeyError(std::string("'") + name + "'");
  return *it;
}

// A missing member and a null one come out alike, and build() turns both into "".
Json member_or_null(const BatchItem& item, const char* name) {
  auto it = item.find(name);
  return it == item.end() ? Json(nullptr) : *it;
}

// Members are served in the order they are set here. The text values are taken by copy so they can
// be moved into the payload.
HandoffPayload build(Json pin_title, Json pin_description, Json alt_text, const Json& image_path,
                     const Json& link, const Json& board) {
  // Checked before the file is touched, so a row without an image path gives a TypeError and not a
  // read error.
  if (!image_path.is_string()) {
    throw TypeError(std::string("expected str, bytes or os.PathLike object, not ") +
                    (image_path.is_null() ? "NoneType" : image_path.type_name()));
  }
  HandoffPayload p = HandoffPayload::object();
  p["pin_title"] = std::move(pin_title);
  p["pin_description"] = std::move(pin_description);
  p["alt_text"] = std::move(alt_text);
  // The whole file is read and encoded here, so each payload waiting in a batch holds its full
  // image in memory.
  p["image_data_url"] = _image_data_url(image_path.get<std::string>());
  p["link"] = or_empty(link);
  p["board"] = or_empty(board);
  p["created_at"] = clock::unix_seconds(clock::now());
  return p;
}

std::string text_form(const Text& t) { return t.value_or(""); }

}  // namespace

std::filesystem::path HANDOFF_DIR() { return config::APP_DIR() / "quick_post"; }

void create_handoff_dir() {
  // The error_code form keeps std::filesystem from throwing its own exception, so callers see just
  // the program's OSError.
  std::error_code ec;
  std::filesystem::create_directories(HANDOFF_DIR(), ec);
  if (ec) throw_os_error(ec.value(), HANDOFF_DIR().string());
}

bool image_exists(const Text& image_path) {
  if (!image_path || image_path->empty()) return false;
  // With the error_code form, a path that cannot be examined counts as not existing instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(*image_path, ec);
}

std::optional<std::string> image_problem(const Text& image_path) {
  // No path means no problem to report here; image_exists() is what rejects it.
  if (!image_path) return std::nullopt;
  try {
    files::check_readable(*image_path, files::PICKED_FILE_LIMIT);
  } catch (const OSError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::string _image_data_url(const std::string& image_path) {
  // Uses the same limit as image_problem(), so a file that passes there is not refused here for
  // its size unless it grew in between. The label is PNG whatever the bytes are.
  return "data:image/png;base64," + base64::encode(files::read_file(image_path, files::PICKED_FILE_LIMIT));
}

HandoffPayload _payload(const Text& pin_title, const Text& pin_description, const Text& alt_text,
                        const Text& image_path, const Text& link, const Text& board) {
  return build(json_of(pin_title), json_of(pin_description), json_of(alt_text),
               json_of(image_path), json_of(link), json_of(board));
}

void push_quick_post(const Text& pin_title, const Text& pin_description, const Text& alt_text,
                     const Text& image_path, const Text& link, const Text& board) {
  // Publishing goes first: if it throws, the clipboard keeps what the user had.
  local_server::publish_handoff(
      _payload(pin_title, pin_description, alt_text, image_path, link, board));
  _copy_fallback(pin_title, pin_description, alt_text, image_path);
}

void push_quick_post(const db::PinRow& pin) {
  push_quick_post(pin.pin_title, pin.pin_description, pin.alt_text, pin.image_path, pin.link,
                  pin.board);
}

void push_quick_post_batch(const std::vector<BatchItem>& payloads) {
  std::vector<HandoffPayload> built;
  built.reserve(payloads.size());
  for (const auto& item : payloads) {
    built.push_back(build(member(item, "pin_title"), member(item, "pin_description"),
                          member(item, "alt_text"), member(item, "image_path"),
                          member_or_null(item, "link"), member_or_null(item, "board")));
  }
  // Reached only when the whole list has been built, so one bad item keeps the good ones before it
  // from being published too.
  local_server::publish_batch(std::move(built));
}

BatchItem batch_item(const db::PinRow& pin) {
  BatchItem item = BatchItem::object();
  item["pin_title"] = json_of(pin.pin_title);
  item["pin_description"] = json_of(pin.pin_description);
  item["alt_text"] = json_of(pin.alt_text);
  item["image_path"] = json_of(pin.image_path);
  item["link"] = json_of(pin.link);
  item["board"] = json_of(pin.board);
  return item;
}

// A null column becomes a null member, not a missing one, so a row without an image path fails in
// build() with TypeError rather than KeyError.
void push_quick_post_batch(const std::vector<db::PinRow>& pins) {
  std::vector<BatchItem> items;
  items.reserve(pins.size());
  for (const auto& pin : pins) items.push_back(batch_item(pin));
  push_quick_post_batch(items);
}

void _copy_fallback(const Text& pin_title, const Text& pin_description, const Text& alt_text,
                    const Text& image_path) {
  // A missing text leaves an empty line under its label, so the four labels are there in every
  // copy.
  std::string text = "PIN TITLE:\n" + text_form(pin_title) + "\n\nPIN DESCRIPTION:\n" +
                     text_form(pin_description) + "\n\nALT TEXT:\n" + text_form(alt_text) +
                     "\n\nIMAGE FILE:\n" + text_form(image_path);
  try {
    clipboard::set_text(text);
  } catch (const std::exception&) {
    // The pin is already queued; the clipboard copy is only a convenience.
  }
}

void open_pin_builder() {
  try {
    browser::open(PIN_BUILDER_URL);
  } catch (const std::exception&) {
    // The user can still open the page by hand; the queue is already served.
  }
}

std::size_t pending_queue_size() { return local_server::queue_size(); }

void clear_pending_queue() { local_server::clear_queue(); }

}  // namespace vestaloom::quick_post
