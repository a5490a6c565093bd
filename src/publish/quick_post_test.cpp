#include "publish/quick_post.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/http_client.h"
#include "net/browser.h"
#include "publish/clipboard.h"
#include "publish/local_server.h"
#include "support/base64.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/files.h"
#include "testing/child_process.h"
#include "testing/temp_home.h"

namespace vestaloom::quick_post {
namespace {

namespace fs = std::filesystem;
using pyjson::Json;

struct RecordingClipboard : clipboard::Clipboard {
  std::vector<std::string> texts;
  bool broken = false;
  void set_text(const std::string& text) override {
    // Throws before recording, so a failed copy leaves no text behind.
    if (broken) throw RuntimeError("clipboard busy");
    texts.push_back(text);
  }
};

struct RecordingBrowser : browser::Browser {
  std::vector<std::string> urls;
  bool broken = false;
  void open(const std::string& url) override {
    // Records before throwing, so an attempt on a broken browser still counts.
    urls.push_back(url);
    if (broken) throw OSError("no browser");
  }
};

struct FixedClock : clock::Clock {
  // The half second is exact in a double, so created_at can be compared for equality after its
  // trip through JSON.
  clock::TimePoint t = clock::from_unix_seconds(1712345678.5);
  clock::TimePoint now() const override { return t; }
};

class QuickPostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the process a server that has not started, on a port the system picks. Tests that
    // expect server_started() to be false depend on this.
    local_server::use_server_for_testing(0);
    clipboard::install(&clip_);
    browser::install(&browser_);
    clock::set_clock(&clock_);
  }
  // The installed pointers refer to members of this fixture, so they must be withdrawn before it
  // is destroyed.
  void TearDown() override {
    clipboard::install(nullptr);
    browser::install(nullptr);
    clock::set_clock(nullptr);
  }

  std::string image(const std::string& name, const std::string& bytes) {
    fs::path p = home_.path() / "pins" / name;
    testing::write_file(p, bytes);
    return p.string();
  }

  // What the extension would read next.
  Json served(const std::string& route = "/handoff") {
    // Asked for at each call, since a test may have pointed the process at another server. Reading
    // "/next" moves the queue on, so the order of served() calls matters.
    int port = local_server::server_port();
    net::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + route;
    net::Response res = net::send(r);
    EXPECT_EQ(res.status, 200) << route;
    return pyjson::loads(res.body);
  }

  // Leaves out link and board, the two optional members, so a batch built from it also covers
  // their default.
  Json item(const std::string& title, const std::string& path) {
    return Json{{"pin_title", title},
                {"pin_description", "d " + title},
                {"alt_text", "a " + title},
                {"image_path", path}};
  }

  testing::TempHome home_;
  RecordingClipboard clip_;
  RecordingBrowser browser_;
  FixedClock clock_;
};

TEST_F(QuickPostTest, SinglePinIsServedWholeAndItsTextsCopied) {
  // The length is given because the data contains a zero byte, where the plain C string
  // constructor would stop.
  const std::string bytes("\x89PNG\r\n\x1a\n\x00\xff", 10);
  std::string path = image("one.png", bytes);
  push_quick_post("Title", "Line one\nLine two", "Alt\nmore", path, std::nullopt, "Board");

  ASSERT_EQ(clip_.texts.size(), 1u);
  EXPECT_EQ(clip_.texts[0],
            "PIN TITLE:\nTitle\n\nPIN DESCRIPTION:\nLine one\nLine two\n\nALT TEXT:\nAlt\nmore"
            "\n\nIMAGE FILE:\n" + path);

  Json p = served();
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  // Compares the order as well as the names; _remaining comes last because the server adds it when
  // serving.
  EXPECT_EQ(keys, (std::vector<std::string>{"pin_title", "pin_description", "alt_text",
                                            "image_data_url", "link", "board", "created_at",
                                            "_remaining"}));
  EXPECT_EQ(p["pin_description"], "Line one\nLine two");
  EXPECT_EQ(p["image_data_url"], "data:image/png;base64," + base64::encode(bytes));
  EXPECT_EQ(p["link"], "");
  EXPECT_EQ(p["board"], "Board");
  EXPECT_EQ(p["created_at"].get<double>(), 1712345678.5);
  EXPECT_EQ(pending_queue_size(), 1u);
}

TEST_F(QuickPostTest, ImageExists) {
  std::string file = image("a.png", "x");
  std::string gone = image("gone.png", "x");
  fs::remove(gone);
  fs::path link = home_.path() / "link.png";
  fs::create_symlink(file, link);
  // The link itself is there but its target was deleted. The check follows links, so this must
  // count as missing, while link.png, which leads to a real file, counts as existing.
  fs::path dangling = home_.path() / "dangling.png";
  fs::create_symlink(gone, dangling);

  struct Case {
    Text path;
    bool exists;
  };
  const Case cases[] = {{std::nullopt, false},  {"", false},
                        {home_.path().string(), false}, {gone, false},
                        {dangling.string(), false}, {file, true},
                        {link.string(), true}};
  for (const auto& c : cases) {
    EXPECT_EQ(image_exists(c.path), c.exists) << c.path.value_or("<none>");
  }
}

// Why an existing picture cannot be sent, found without reading it: one far too large for a
// pin (sparse, so it costs no disk) and, where the test is not root, one the user may not read.
TEST_F(QuickPostTest, APictureTooLargeOrUnreadableIsAProblemNamingTheFile) {
  const std::string fine = image("fine.png", "x");
  const std::string big = image("big.png", "");
  // One byte over the limit already reads as 64.1 MB in the message below: the size is rounded up,
  // so the text never claims 64.0 against a limit of 64.
  fs::resize_file(big, files::PICKED_FILE_LIMIT + 1);
  const std::string too_large = "Is too large to read (64.1 MB; at most 64 MB): '" + big + "'";
  EXPECT_EQ(image_problem(fine), std::nullopt);
  EXPECT_EQ(image_problem(big), too_large);
  try {
    push_quick_post("T", "d", "a", big);
    ADD_FAILURE() << "posted";
  } catch (const files::FileTooLargeError& e) {
    // The post fails with the same words image_problem() gave, so the check made beforehand and
    // the real read agree.
    EXPECT_EQ(e.what(), too_large);
  }
  EXPECT_TRUE(clip_.texts.empty());
  if (::geteuid() == 0) return;  // root reads any file
  const std::string locked = image("locked.png", "x");
  fs::permissions(locked, fs::perms::none);
  EXPECT_EQ(image_problem(locked), "[Errno 13] Permission denied: '" + locked + "'");
}

TEST_F(QuickPostTest, DataUrlIsAlwaysLabelledPng) {
  // An empty file is no error; it gives the bare prefix.
  EXPECT_EQ(_image_data_url(image("empty.png", "")), "data:image/png;base64,");
  // A JPEG header keeps the PNG label. Ten bytes are three groups of three and one left over,
  // which is why the base64 ends in "==".
  const std::string jpeg("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
  EXPECT_EQ(_image_data_url(image("photo.jpg", jpeg)), "data:image/png;base64,/9j/4AAQSkZJRg==");
}

TEST_F(QuickPostTest, LinkAndBoardDefaultToEmpty) {
  std::string path = image("a.png", "x");
  struct Case {
    Text given;
    std::string stored;
  };
  const Case cases[] = {{std::nullopt, ""}, {"", ""}, {"https://ex.com/p?a=1", "https://ex.com/p?a=1"}};
  for (const auto& c : cases) {
    HandoffPayload p = _payload("t", "d", "a", path, c.given, c.given);
    EXPECT_EQ(p["link"], c.stored);
    EXPECT_EQ(p["board"], c.stored);
  }
}

TEST_F(QuickPostTest, MissingFileRaisesAndLeavesQueueAndClipboardAlone) {
  push_quick_post("Earlier", "d", "a", image("a.png", "x"));
  // Forgets the copy made by the first post, so an empty list later proves the failed one copied
  // nothing.
  clip_.texts.clear();

  std::string missing = (home_.path() / "nope.png").string();
  try {
    push_quick_post("T", "d", "a", missing);
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_NE(std::string(e.what()).find("nope.png"), std::string::npos);
  }
  EXPECT_TRUE(clip_.texts.empty());
  EXPECT_EQ(served()["pin_title"], "Earlier");
}

TEST_F(QuickPostTest, AFifoPictureRaisesWithoutWaitingAndCopiesNothing) {
  const fs::path fifo = home_.path() / "7_Soup.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // time limit turns such a wait into nullopt instead of hanging the whole run. The clipboard
  // count is part of the returned text, so it is taken right after the attempt.
  const auto outcome = testing::answer_within(10, [&] {
    std::string out;
    try {
      push_quick_post("T", "d", "a", fifo.string());
      out = "posted";
    } catch (const OSError& e) {
      out = e.what();
    }
    return out + " | copied " + std::to_string(clip_.texts.size());
  });
  EXPECT_EQ(outcome, "Is a FIFO, not a regular file: '" + fifo.string() + "' | copied 0")
      << "nullopt: the post waited on the FIFO";
}

TEST_F(QuickPostTest, ServerThatCannotStartRaisesAndCopiesNothing) {
  // Hold a port, then point the process's server at it.
  local_server::HandoffServer holder(0);
  holder.start_server_once();
  // Replaces the server from SetUp with one bound for a port that holder already listens on, so
  // starting it has to fail.
  local_server::use_server_for_testing(holder.port());

  EXPECT_THROW(push_quick_post("T", "d", "a", image("a.png", "x")), RuntimeError);
  EXPECT_TRUE(clip_.texts.empty());
  EXPECT_FALSE(local_server::server_started());
}

// Covers a clipboard that throws and then none installed at all; the pin must be queued in both
// cases.
TEST_F(QuickPostTest, BrokenClipboardStillPublishes) {
  clip_.broken = true;
  EXPECT_NO_THROW(push_quick_post("T", "d", "a", image("a.png", "x")));
  EXPECT_EQ(pending_queue_size(), 1u);
  clipboard::install(nullptr);  // no clipboard at all
  EXPECT_NO_THROW(push_quick_post("U", "d", "a", image("a.png", "x")));
  EXPECT_EQ(served()["pin_title"], "U");
}

TEST_F(QuickPostTest, BatchKeepsOrderAndCountsEveryPin) {
  std::vector<Json> items;
  for (const char* t : {"first", "second", "third", "fourth"}) {
    items.push_back(item(t, image(std::string(t) + ".png", t)));
  }
  items[1]["link"] = "https://ex.com";
  push_quick_post_batch(items);

  EXPECT_TRUE(clip_.texts.empty());
  Json first = served();
  EXPECT_EQ(first["pin_title"], "first");
  EXPECT_EQ(first["link"], "");
  EXPECT_EQ(first["board"], "");
  // Four pins with the first one current: 4 - 0 - 1 leaves 3.
  EXPECT_EQ(first["_remaining"], 3);
  EXPECT_EQ(served("/next")["link"], "https://ex.com");
  served("/next");
  EXPECT_EQ(served("/next")["pin_title"], "fourth");
  // Still 4 after walking to the last pin, because the count does not depend on the position.
  EXPECT_EQ(pending_queue_size(), 4u);
  clear_pending_queue();
  EXPECT_EQ(pending_queue_size(), 0u);
}

TEST_F(QuickPostTest, FailedBatchPublishesNothingAndStartsNoServer) {
  std::vector<Json> items;
  for (int i = 0; i < 5; ++i) items.push_back(item("p" + std::to_string(i), image("p.png", "x")));
  // No such file is created, so the fourth of five items fails after three have been built. The
  // server must stay unstarted even so.
  items[3]["image_path"] = (home_.path() / "unreadable.png").string();

  EXPECT_THROW(push_quick_post_batch(items), OSError);
  EXPECT_FALSE(local_server::server_started());

  items[3] = item("p3", image("p3.png", "x"));
  // The image is valid again and just alt_text is gone, so the failure now comes from the member
  // check.
  items[3].erase("alt_text");
  try {
    push_quick_post_batch(items);
    FAIL() << "no error";
  } catch (const KeyError& e) {
    EXPECT_EQ(std::string(e.what()), "'alt_text'");
  }
  EXPECT_FALSE(local_server::server_started());

  // With a queue in place, a failed batch leaves it there.
  push_quick_post_batch(std::vector<Json>{item("kept", image("k.png", "x"))});
  // items still lacks alt_text, so this batch fails again, now with "kept" already queued.
  EXPECT_THROW(push_quick_post_batch(items), KeyError);
  EXPECT_EQ(served()["pin_title"], "kept");
}

// An empty list is a valid batch: it starts the server and leaves it with nothing to serve.
TEST_F(QuickPostTest, EmptyBatchStartsTheServerWithNothingQueued) {
  push_quick_post_batch(std::vector<Json>{});
  EXPECT_TRUE(local_server::server_started());
  EXPECT_EQ(pending_queue_size(), 0u);
}

TEST_F(QuickPostTest, RowsGoThroughTheirColumns) {
  db::PinRow a;
  a.pin_title = "Row A";
  a.pin_description = "desc";
  a.alt_text = "alt";
  a.image_path = image("a.png", "a");
  a.board = "Recipes";
  // b shares a's image and texts; it then swaps the board for a link, so each row leaves a
  // different optional column empty.
  db::PinRow b = a;
  b.pin_title = "Row B";
  b.board.reset();
  b.link = "https://ex.com/b";

  push_quick_post_batch(std::vector<db::PinRow>{a, b});
  EXPECT_TRUE(clip_.texts.empty());
  Json first = served();
  EXPECT_EQ(first["pin_title"], "Row A");
  EXPECT_EQ(first["board"], "Recipes");
  EXPECT_EQ(first["link"], "");
  Json second = served("/next");
  EXPECT_EQ(second["board"], "");
  EXPECT_EQ(second["link"], "https://ex.com/b");

  // A single push replaces the batch of two, so the queue size drops to 1, and unlike the batch it
  // copies the texts.
  push_quick_post(b);
  ASSERT_EQ(clip_.texts.size(), 1u);
  // "PIN TITLE:" with its line break is 11 characters and "Row B" with its own is 6, which makes
  // 17.
  EXPECT_EQ(clip_.texts[0].substr(0, 17), "PIN TITLE:\nRow B\n");
  EXPECT_EQ(pending_queue_size(), 1u);

  // A row without an image path fails before anything is published.
  db::PinRow none = a;
  none.image_path.reset();
  // Row a builds without trouble before the second row fails, yet it must not be published: "Row
  // B" is still served below.
  EXPECT_THROW(push_quick_post_batch(std::vector<db::PinRow>{a, none}), TypeError);
  EXPECT_EQ(served()["pin_title"], "Row B");
}

TEST_F(QuickPostTest, OpensThePinBuilderAndIgnoresABrokenBrowser) {
  open_pin_builder();
  browser_.broken = true;
  EXPECT_NO_THROW(open_pin_builder());
  // Two entries: the normal call and the one that threw, which was recorded before the exception.
  EXPECT_EQ(browser_.urls, (std::vector<std::string>(2, "https://www.pinterest.com/pin-creation-tool/")));
}

TEST(HandoffDir, IsCreatedWithItsParents) {
  testing::TempHome home;
  create_handoff_dir();
  EXPECT_TRUE(fs::is_directory(home.app_dir() / "quick_post"));
  // A folder that already exists is no error, so repeating the call at a later start does no harm.
  EXPECT_NO_THROW(create_handoff_dir());
}

}  // namespace
}  // namespace vestaloom::quick_post
