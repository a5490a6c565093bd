// Quick Post: turns finished pins into handoff payloads for the browser extension, hands them
// to the local handoff server, copies a single pin's texts and opens Pinterest's pin builder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "publish/local_server.h"
#include "store/db.h"
#include "support/pyjson.h"

namespace vestaloom::quick_post {

inline constexpr const char* PIN_BUILDER_URL = "https://www.pinterest.com/pin-creation-tool/";

// APP_DIR()/quick_post.
std::filesystem::path HANDOFF_DIR();
// Creates HANDOFF_DIR and any missing parent; the program calls it once at start.
// OSError when the folder cannot be made.
void create_handoff_dir();

using Text = std::optional<std::string>;
// pin_title, pin_description, alt_text, image_data_url, link, board, created_at, in that order.
using HandoffPayload = local_server::HandoffPayload;
// A map with pin_title, pin_description, alt_text and image_path (required), link and board
// (optional); a value may be null.
using BatchItem = pyjson::Json;

// True when the path is set and names an existing regular file (links followed).
bool image_exists(const Text& image_path);
// For a picture image_exists finds: why it cannot be sent (a file too large for a pin, one the
// user may not read), in the read's own words naming the file; nullopt when it can be. Reads
// nothing, so the callers can skip such a pin before a batch build would fail on it.
std::optional<std::string> image_problem(const Text& image_path);
// "data:image/png;base64," and the whole file in base64; the read's OSError on failure.
std::string _image_data_url(const std::string& image_path);
// One payload; link and board become "" when empty or missing. The image is read here.
HandoffPayload _payload(const Text& pin_title, const Text& pin_description, const Text& alt_text,
                        const Text& image_path, const Text& link = std::nullopt,
                        const Text& board = std::nullopt);

// The queue becomes this one pin (the server starts on first use), then its texts go to the
// clipboard. A read or server-start error propagates and nothing is copied.
void push_quick_post(const Text& pin_title, const Text& pin_description, const Text& alt_text,
                     const Text& image_path, const Text& link = std::nullopt,
                     const Text& board = std::nullopt);
void push_quick_post(const db::PinRow& pin);

// Builds every payload first, then the queue becomes these pins in order. Copies nothing.
// On any build error (an unreadable file, KeyError for a missing member) nothing is
// published and the server is not started.
void push_quick_post_batch(const std::vector<BatchItem>& payloads);
void push_quick_post_batch(const std::vector<db::PinRow>& pins);
// The batch item of a row: its six columns unchanged, NULL as null.
BatchItem batch_item(const db::PinRow& pin);

// Puts the eleven-line text of the pin on the clipboard; clipboard failures are ignored.
void _copy_fallback(const Text& pin_title, const Text& pin_description, const Text& alt_text,
                    const Text& image_path);
// Opens PIN_BUILDER_URL in the default browser; failures are ignored.
void open_pin_builder();

// Pins the server holds, whatever the extension's position.
std::size_t pending_queue_size();
// Empties the handoff queue, to stop or cancel a batch.
void clear_pending_queue();

}  // namespace vestaloom::quick_post
