// The Queue screen's window tests: the real main window with the Queue screen built over a
// fake pipeline, a handoff server of its own on a free port, and a browser that only records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/browser.h"
#include "publish/clipboard.h"
#include "publish/local_server.h"
#include "screens/queue/queue_screen.h"
#include "screens/queue/queue_test_support.h"
#include "screens/screen_fixture.h"
#include "tk/interp.h"

namespace vestaloom::screens::queue::testing {

struct RecordingClipboard : clipboard::Clipboard {
  std::vector<std::string> texts;
  void set_text(const std::string& text) override { texts.push_back(text); }
};

struct RecordingBrowser : browser::Browser {
  std::vector<std::string> opened;
  void open(const std::string& url) override { opened.push_back(url); }
};

// The stages and status writes of a pin the pipeline makes without trouble.
inline void make_ready_pin(std::int64_t id, const config::Config&, const pipeline::StageFn& stage,
                           const pipeline::LogFn& log) {
  auto pin = db::get_pin(id);
  if (!pin) return;
  stage("Writing text (AI)");
  db::update_pin(id, {{"status", "generating_meta"}, {"error", ""}});
  db::update_pin(id, {{"status", "generating_image"}, {"provider_used", "gemini"}, {"pin_title", pin->title + "!"}});
  stage("Generating image");
  stage("Overlaying text");
  std::string path = image_file("pin" + std::to_string(id));
  db::update_pin(id, {{"status", "ready"}, {"image_path", path}});
  stage("Ready");
  log("\u2713 Ready: " + path);
}

class QueueTest : public screens::testing::ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    local_server::use_server_for_testing(0);
    browser::install(&browser_);
    QueueSeams seams = default_seams();
    seams.make_pin = [this](std::int64_t id, const config::Config& cfg, const pipeline::StageFn& stage,
                            const pipeline::LogFn& log) { make_pin(id, cfg, stage, log); };
    seams.handoff = std::make_shared<SwitchableHandoff>(this);
    install(*app, seams);
    clipboard::install(&clipboard_);  // the display's clipboard is shared by parallel tests
  }
  void TearDown() override {
    EXPECT_TRUE(wait_until([] { return runs_going() == 0; }, 30)) << "a run outlived its test";
    browser::install(nullptr);
    clipboard::install(nullptr);
    ScreenTest::TearDown();
  }

  // Opens the Queue screen and returns it.
  QueueSection& queue() {
    open("queue");
    return current();
  }
  QueueSection& current() { return *std::dynamic_pointer_cast<QueueSection>(app->queue_section); }
  std::string tree() { return current().tree->path(); }
  std::vector<std::string> rows() { return tk::call_list({tree(), "children", ""}); }
  std::vector<std::string> cells(std::int64_t id) {
    return tk::call_list({tree(), "item", std::to_string(id), "-values"});
  }
  std::string tag(std::int64_t id) { return tk::call({tree(), "item", std::to_string(id), "-tags"}); }
  void select(const std::vector<std::int64_t>& ids) {
    std::vector<std::string> items;
    for (auto id : ids) items.push_back(std::to_string(id));
    tk::call({tree(), "selection", "set", tk::Arg(items)});
    tk::update();
  }
  std::string status_line() { return tk::cget(current().status_lbl, "-text"); }
  std::string log_pane() { return tk::call({current().log_text, "get", "1.0", "end-1c"}); }
  // What `put` left on the window's clipboard. Parallel test processes share the display's
  // clipboard, so `put` is repeated (a few times) while another one's text is found there.
  std::string clipboard_after(const std::function<void()>& put, const std::string& expected) {
    std::string got;
    for (int attempt = 0; attempt < 10; ++attempt) {
      put();
      tk::update();
      try {
        got = tk::call({"clipboard", "get"});
      } catch (const tk::TclError&) {
        got.clear();
      }
      if (got == expected) break;
    }
    return got;
  }
  bool wait_for_runs() {
    return wait_until([] { return runs_going() == 0; }, 20) && wait_until([] { return true; }, 0.05);
  }
  std::string status_of(std::int64_t id) { return db::get_pin(id)->status; }

  // The pipeline the screen's runs use; tests replace it.
  MakePin make_pin = make_ready_pin;
  RecordingBrowser browser_;
  RecordingClipboard clipboard_;
  // When set, the posting actions talk to this instead of the real handoff.
  std::shared_ptr<Handoff> handoff_override;

 private:
  class SwitchableHandoff : public Handoff {
   public:
    explicit SwitchableHandoff(QueueTest* t) : t_(t), real_(quick_post_handoff()) {}
    void push_one(const db::PinRow& pin) override { use().push_one(pin); }
    void push_batch(const std::vector<db::PinRow>& pins) override { use().push_batch(pins); }
    std::size_t queue_size() override { return use().queue_size(); }
    void clear_queue() override { use().clear_queue(); }
    void open_pin_builder() override { use().open_pin_builder(); }

   private:
    Handoff& use() { return t_->handoff_override ? *t_->handoff_override : *real_; }
    QueueTest* t_;
    std::shared_ptr<Handoff> real_;
  };
};

}  // namespace vestaloom::screens::queue::testing
