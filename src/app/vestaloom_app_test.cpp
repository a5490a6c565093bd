#include "app/vestaloom_app.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "app/main.h"
#include "app/ui_theme.h"
#include "store/config.h"
#include "store/db.h"
#include "testing/silent_display.h"
#include "testing/temp_home.h"
#include "tk/event_script.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/photo.h"
#include "tk/post.h"

namespace vestaloom::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Answers every dialog without a window and remembers what it was asked.
class RecordingDialogs : public tk::Dialogs {
 public:
  std::vector<std::string> shown;
  void show_info(const std::string& t, const std::string& m) override { shown.push_back(t + "|" + m); }
  void show_warning(const std::string& t, const std::string& m) override { shown.push_back(t + "|" + m); }
  void show_error(const std::string& t, const std::string& m) override { shown.push_back(t + "|" + m); }
  bool ask_ok_cancel(const std::string&, const std::string&) override { return true; }
  bool ask_yes_no(const std::string&, const std::string&) override { return true; }
  std::optional<std::string> ask_open_filename(const std::string&, const Filters&) override { return {}; }
  std::optional<std::string> ask_save_filename(const std::string&, const Filters&, const std::string&,
                                               const std::string&) override {
    return {};
  }
};

// A Generate screen with one entry: restores titles_text from the draft, saves it back.
class StubGenerate : public GenerateScreen {
 public:
  StubGenerate(const std::string& parent, VestaloomApp& app, bool fail) : app_(app), fail_(fail) {
    app_._active_generate_section = this;
    restored = app_.generate_draft;
    var_ = tk::new_var(parent, restored.value("titles_text", ""));
    entry = tk::make("ttk::entry", parent, {"-textvariable", var_});
    tk::pack(entry);
  }
  void snapshot_draft() override {
    ++snapshots;
    if (fail_) throw RuntimeError("widget gone");
    app_.generate_draft = GenerateDraft{{"titles_text", tk::get_var(var_)}};
  }
  GenerateDraft restored;
  std::string entry;
  int snapshots = 0;

 private:
  VestaloomApp& app_;
  bool fail_;
  std::string var_;
};

class StubQueue : public QueueScreen {
 public:
  void run_ids(const std::vector<std::int64_t>& ids) override { runs.push_back(ids); }
  std::vector<std::vector<std::int64_t>> runs;
};

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = std::make_unique<RecordingDialogs>();
    dialogs = d.get();
    app = start_up(std::move(d));
    tk::update();
  }
  void TearDown() override {
    app.reset();
    tk::update();
  }
  // Widgets below `root` whose -text is `text`, depth first.
  static std::vector<std::string> find_text(const std::string& root, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& c : tk::children(root)) {
      try {
        if (tk::cget(c, "-text") == text) out.push_back(c);
      } catch (const tk::TclError&) {
      }
      auto deeper = find_text(c, text);
      out.insert(out.end(), deeper.begin(), deeper.end());
    }
    return out;
  }
  std::string only(const std::string& text) {
    auto found = find_text(app->container, text);
    EXPECT_EQ(found.size(), 1u) << text;
    return found.empty() ? "" : found[0];
  }
  void press(const std::string& w) { tk::call({"event", "generate", w, "<ButtonPress-1>"}); }
  void go_home() {
    tk::call({only("←  Home"), "invoke"});
    tk::update();
  }

  testing::TempHome home;
  RecordingDialogs* dialogs = nullptr;
  std::unique_ptr<VestaloomApp> app;
};

TEST_F(AppTest, FirstStartShowsHomeWindowAndCreatesData) {
  EXPECT_EQ(tk::call({"wm", "title", "."}), "Vestaloom");
  EXPECT_EQ(tk::call({"winfo", "width", "."}), "1040");
  EXPECT_EQ(tk::call({"winfo", "height", "."}), "720");
  EXPECT_EQ(tk::cget(".", "-background"), "#eef0f6");
  EXPECT_EQ(tk::call({"winfo", "class", "."}), "Vestaloom");
  EXPECT_TRUE(fs::is_directory(home.app_dir() / "backups"));
  EXPECT_TRUE(fs::is_regular_file(home.app_dir() / "config.json"));
  EXPECT_TRUE(fs::is_regular_file(home.app_dir() / "vestaloom.db"));
  EXPECT_FALSE(fs::exists(home.app_dir() / "output"));
  EXPECT_EQ(app->cfg.snapshot(), config::DEFAULT_CONFIG());
  EXPECT_EQ(tk::call({"winfo", "width", app->container}), "1040");
  for (const char* t : {"Vestaloom", "Turn titles into ready-to-post Pinterest pins", "Generate Pins",
                        "Queue & Results", "Settings", "✍", "▦", "⚙"})
    only(t);
  // The three cards sit side by side, centred under the subtitle.
  std::string row = tk::call({"winfo", "parent", tk::call({"winfo", "parent", tk::call({"winfo", "parent",
                              tk::call({"winfo", "parent", only("Settings")})})})});
  EXPECT_EQ(tk::call({"winfo", "width", row}), "774");
  EXPECT_EQ(tk::call({"winfo", "x", row}), std::to_string((1040 - 774) / 2));
  tk::save_window_png(".", fs::path(VESTALOOM_SCREENSHOT_DIR) / "home.png");
}

TEST_F(AppTest, CardsOpenSectionsOnceAndHomeReturns) {
  for (const auto& [key, title] : SECTION_TITLES()) {
    int built = 0;
    app->set_screen_factory(key, [&built](const std::string&, VestaloomApp&) {
      ++built;
      return std::shared_ptr<Screen>();
    });
    std::string card_title = only(title);
    press(card_title);
    tk::update();
    EXPECT_EQ(built, 1) << key;
    EXPECT_TRUE(find_text(app->container, "Vestaloom").empty()) << "home page must be gone";
    auto bar_title = find_text(app->container, title);
    ASSERT_EQ(bar_title.size(), 1u);
    EXPECT_EQ(tk::cget(bar_title[0], "-bg"), "#3d3550");
    EXPECT_EQ(tk::children(app->container).size(), 2u) << "home bar above one scrolling page";
    go_home();
    EXPECT_EQ(find_text(app->container, "Vestaloom").size(), 1u);
  }
}

TEST_F(AppTest, ShowingHomeTwiceLeavesOneHomePage) {
  app->_show_home();
  app->_show_home();
  EXPECT_EQ(tk::children(app->container).size(), 1u);
  EXPECT_EQ(find_text(app->container, "Generate Pins").size(), 1u);
}

TEST_F(AppTest, GenerateDraftSurvivesVisitsAndFailedSnapshotIsIgnored) {
  std::shared_ptr<StubGenerate> last;
  bool fail = false;
  app->set_screen_factory("generate", [&](const std::string& parent, VestaloomApp& a) {
    last = std::make_shared<StubGenerate>(parent, a, fail);
    return last;
  });
  app->_show_section("generate");
  EXPECT_EQ(app->_active_generate_section, last.get());
  EXPECT_TRUE(last->restored.empty());
  tk::call({last->entry, "insert", 0, "Pasta night [exit] $x {"});
  go_home();
  EXPECT_EQ(app->_active_generate_section, nullptr);
  EXPECT_EQ(app->generate_draft.value("titles_text", ""), "Pasta night [exit] $x {");

  app->_show_section("settings");  // through another section: the draft stays
  fail = true;
  app->_show_section("generate");
  EXPECT_EQ(last->restored.value("titles_text", ""), "Pasta night [exit] $x {");
  tk::call({last->entry, "delete", 0, "end"});
  auto failing = last;
  app->_show_section("queue");  // snapshot throws: the page still changes
  EXPECT_EQ(failing->snapshots, 1);
  EXPECT_EQ(find_text(app->container, "Queue & Results").size(), 1u);
  EXPECT_EQ(app->generate_draft.value("titles_text", ""), "Pasta night [exit] $x {");
  EXPECT_EQ(app->_active_generate_section, nullptr);
}

TEST_F(AppTest, FailingScreenLeavesHomeBarAndNoDanglingGenerateScreen) {
  app->set_screen_factory("generate", [](const std::string& parent, VestaloomApp& a) -> std::shared_ptr<Screen> {
    auto half = std::make_shared<StubGenerate>(parent, a, false);
    throw RuntimeError("panel failed");
  });
  EXPECT_THROW(app->_show_section("generate"), RuntimeError);
  EXPECT_EQ(app->_active_generate_section, nullptr);
  go_home();  // the bar still leads home
  EXPECT_EQ(find_text(app->container, "Generate Pins").size(), 1u);
}

TEST_F(AppTest, GenerationIsHandedToANewQueueScreen) {
  std::vector<std::shared_ptr<StubQueue>> built;
  app->set_screen_factory("queue", [&](const std::string&, VestaloomApp&) {
    built.push_back(std::make_shared<StubQueue>());
    return built.back();
  });
  app->start_generation_in_queue({3, 1, 2});
  app->start_generation_in_queue({7});
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0]->runs, (std::vector<std::vector<std::int64_t>>{{3, 1, 2}}));
  EXPECT_EQ(built[1]->runs, (std::vector<std::vector<std::int64_t>>{{7}}));
  EXPECT_EQ(app->queue_section, built[1]);
  go_home();
  EXPECT_EQ(app->queue_section, built[1]) << "kept after its page is cleared";
}

TEST_F(AppTest, ReloadIsWholeForReadersOnOtherThreads) {
  auto write = [](const std::string& mark) {
    config::Config c = config::DEFAULT_CONFIG();
    c["cloudflare_worker_url"] = "https://" + mark + ".example";
    c["cloudflare_worker_secret"] = mark;
    config::save_config(c);
  };
  std::atomic<bool> stop{false}, torn{false};
  std::thread reader([&] {
    while (!stop) {
      config::Config c = app->cfg.snapshot();
      std::string secret = c.value("cloudflare_worker_secret", "");
      std::string url = c.value("cloudflare_worker_url", "");
      if (!secret.empty() && url != "https://" + secret + ".example") torn = true;
    }
  });
  for (int i = 0; i < 40; ++i) {
    write(i % 2 ? "aaa" : "bbb");
    app->reload_cfg();
  }
  stop = true;
  reader.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(app->cfg.snapshot().value("cloudflare_worker_secret", ""), "aaa");
}

TEST_F(AppTest, ClipboardAndAfterFromThreads) {
  app->clipboard_clear();
  app->clipboard_append("PIN TITLE:\n[exit] $x {😀}");
  EXPECT_EQ(tk::call({"clipboard", "get"}), "PIN TITLE:\n[exit] $x {😀}");
  std::atomic<int> ran{0};
  std::thread t([&] { app->after(0, [&] { ran += tk::on_gui_thread() ? 1 : 100; }); });
  t.join();
  for (int i = 0; i < 2000 && ran == 0; ++i) {
    tk::update();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran, 1);
}

TEST_F(AppTest, WheelAfterLeavingAPageRaisesNothing) {
  app->_show_section("queue");
  tk::update();
  std::string page_canvas;
  for (const auto& c : tk::children(tk::children(app->container).at(1))) {
    if (tk::call({"winfo", "class", c}) == "Canvas") page_canvas = c;
  }
  ASSERT_FALSE(page_canvas.empty());
  tk::call({"event", "generate", page_canvas, "<Enter>"});
  ::testing::internal::CaptureStderr();
  go_home();
  tk::call({"event", "generate", app->container, "<Button-5>"});
  tk::update();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AppTest, WorkerSetupAsksThroughTheWindowsDialogs) {
  // The test binary has no set-up bundle beside it, so the launcher explains that in a box.
  app->run_worker_setup(false);
  ASSERT_EQ(dialogs->shown.size(), 1u);
}

TEST(GeminiModelsTest, FreeModelsInOrder) {
  EXPECT_EQ(GEMINI_FREE_MODELS(),
            (std::vector<std::string>{"gemini-3.1-flash-lite", "gemini-2.5-flash", "gemini-2.5-flash-lite",
                                      "gemini-3-flash-preview", "gemini-2.0-flash", "gemma-3-27b-it"}));
}

TEST(ProgramTest, ClosingTheWindowEndsPromptlyWhileThreadsRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempHome home;
  EXPECT_EXIT(
      {
        tk::at_exit([p = home.path()] { fs::remove_all(p); });
        run([](VestaloomApp& app) {
          for (int t = 0; t < 3; ++t) {
            std::thread([&app] {
              for (;;) {
                try {  // a job's own failure handling; the exit work below removes the data
                  config::Config c = app.cfg.snapshot();
                  app.after(0, [] {});
                  db::get_all_pins();
                } catch (const std::exception&) {
                }
                std::this_thread::sleep_for(200us);
              }
            }).detach();
          }
          app.after(300, [] { tk::destroy("."); });
        });
      },
      ::testing::ExitedWithCode(0), "");
}

// What a start finds in the data folder's place: good settings, or a file instead of the folder.
void write_good_settings(const fs::path& data) {
  testing::write_file(data / "config.json", config::settings_text(config::DEFAULT_CONFIG()));
}
void put_a_file_in_place(const fs::path& data) { testing::write_file(data, "a file where the data folder belongs"); }
// The report of the second, as a pattern.
const std::string kFileInPlaceReport = "OSError: \\[Errno 17\\] File exists: '[^']*/\\.vestaloom'";

// Without a display there is nowhere to show a box: the report on stderr is all, and the
// program still ends at once. The data folder's trouble is worded as any other file's; with good
// settings the main window's open fails in Tk's words.
TEST(ProgramTest, StartUpFailureWithoutADisplayEndsWithStatusOneAndItsReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* label;
    std::function<void(const fs::path& data)> make;
    std::string error;  // a pattern
  };
  const Case cases[] = {
      {"a file where the data folder belongs", put_a_file_in_place, kFileInPlaceReport},
      {"a link loop", [](const fs::path& data) { fs::create_symlink(data, data); },
       "OSError: \\[Errno 40\\] Too many levels of symbolic links: '[^']*/\\.vestaloom'"},
      {"good settings", write_good_settings,
       "TclError: Tk_Init failed: no display name and no \\$DISPLAY environment variable"},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    c.make(home.app_dir());
    EXPECT_EXIT(
        {
          ::alarm(10);
          ::unsetenv("DISPLAY");
          tk::at_exit([p = home.path()] { fs::remove_all(p); });
          run();
        },
        ::testing::ExitedWithCode(1), "^Vestaloom could not start:\n" + c.error + "\n$")
        << c.label;
  }
}

// A display that never answers holds nobody up, whichever step would open it first: the main
// window with good settings, or with a settings file it cannot read (which fails only once the
// window is made), and the box of a start-up failure met before it. After a short wait for the
// display, stderr says it does not answer, after the start-up failure's report when there is
// one, and the program ends (an alarm ends a child that would wait for good).
TEST(ProgramTest, StartWithADisplayThatNeverAnswersEndsWithStatusOneAndSaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const testing::SilentDisplay display;
  // The child of a threadsafe death test runs the test again, with a silent display of its own.
  const std::string silent = "Vestaloom: the display '127\\.0\\.0\\.1:[0-9]+' does not answer\n$";
  struct Case {
    const char* label;
    std::function<void(const fs::path& data)> make;
    std::string report;  // a pattern: what stderr says before
  };
  const Case cases[] = {
      {"good settings", write_good_settings, ""},
      {"the settings file a folder", [](const fs::path& data) { fs::create_directories(data / "config.json"); }, ""},
      {"a file where the data folder belongs", put_a_file_in_place,
       "Vestaloom could not start:\n" + kFileInPlaceReport + "\n"},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    c.make(home.app_dir());
    EXPECT_EXIT(
        {
          ::alarm(30);
          ::setenv("DISPLAY", display.name().c_str(), 1);
          tk::at_exit([p = home.path()] { fs::remove_all(p); });
          run();
        },
        ::testing::ExitedWithCode(1), "^" + c.report + silent)
        << c.label;
  }
}

// In the child: once the start-up box shows, writes its title and text as its widgets show
// them to stderr, saves a screenshot of it when `screenshot` names one, and presses OK.
void answer_start_up_box(const std::string& screenshot) {
  tk::init("Vestaloom");
  auto* script = new tk::testing::EventScript();  // lives until the program ends
  script->when("the start-up box shows", [] { return tk::testing::top_box().has_value(); }, [screenshot] {
    const tk::OpenMessageBox box = *tk::testing::top_box();
    std::fprintf(stderr, "box: %s\n%s\n", tk::call({"wm", "title", box.path}).c_str(),
                 tk::cget(box.path + ".msg", "-text").c_str());
    if (!screenshot.empty()) tk::save_window_png(box.path, fs::path(VESTALOOM_SCREENSHOT_DIR) / (screenshot + ".png"));
    tk::testing::press(box, "ok");
  });
  script->start();
}

void make_socket_file(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(p.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Started from a desktop menu nobody reads stderr: a settings file the program cannot read (no
// regular file, a link loop) ends the start-up with the report on stderr and the same report in
// a box on the display, without waiting for a FIFO's writer (an alarm ends a child that waits).
TEST(ProgramTest, ASettingsFileThatCannotBeReadEndsTheStartUpWithItsReportInABoxToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* label;
    std::function<void(const fs::path& config, const fs::path& elsewhere)> make;
    std::string error;  // a pattern
  };
  const std::string config = "'[^']*/\\.vestaloom/config\\.json'";
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const Case cases[] = {
      {"start_up_failure_fifo", [&](const fs::path& c, const fs::path&) { fifo(c); },
       "OSError: Is a FIFO, not a regular file: " + config},
      {"", [&](const fs::path& c, const fs::path& e) { fifo(e), fs::create_symlink(e, c); },
       "OSError: Is a FIFO, not a regular file: " + config + " \\(a link to '[^']*/vestaloom\\.json'\\)"},
      {"", [](const fs::path& c, const fs::path&) { make_socket_file(c); },
       "OSError: Is a socket, not a regular file: " + config},
      {"", [](const fs::path& c, const fs::path&) { fs::create_symlink("/dev/null", c); },
       "OSError: Is a character device, not a regular file: " + config + " \\(a link to '/dev/null'\\)"},
      {"", [](const fs::path& c, const fs::path&) { fs::create_directory(c); },
       "OSError: \\[Errno 21\\] Is a directory: " + config},
      {"start_up_failure_link_loop", [](const fs::path& c, const fs::path&) { fs::create_symlink(c, c); },
       "OSError: \\[Errno 40\\] Too many levels of symbolic links: " + config},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    fs::create_directories(home.app_dir());
    c.make(home.app_dir() / "config.json", home.path() / "vestaloom.json");
    const std::string report = "Vestaloom could not start:\n" + c.error;
    EXPECT_EXIT(
        {
          ::alarm(10);
          tk::at_exit([p = home.path()] { fs::remove_all(p); });
          answer_start_up_box(c.label);
          run();
        },
        ::testing::ExitedWithCode(1), "^" + report + "\nbox: Vestaloom\n" + report + "\n$")
        << c.error;
  }
}

}  // namespace
}  // namespace vestaloom::main
