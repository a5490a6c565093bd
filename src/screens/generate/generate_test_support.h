// What the Generate screen's window tests share: the live screen, a stand-in Queue screen that
// records its runs, and small ways to read and drive the screen's widgets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/generate/generate_screen.h"
#include "screens/screen_fixture.h"
#include "support/pystr.h"
#include "tk/interp.h"

namespace vestaloom::screens::generate {

class GenerateTest : public testing::ScreenTest {
 protected:
  // Opens a section with the stand-in Queue screen (and the chosen thumbnail renderer).
  void open(const std::string& section) {
    app->set_screen_factory("queue", [this](const std::string& parent, main::VestaloomApp&) {
      return std::make_shared<StubQueue>(parent, queue_runs);
    });
    if (renderer_) app->set_screen_factory("generate", screen_factory({renderer_}));
    ScreenTest::open(section);
  }
  void use_renderer(ThumbnailRenderer r) { renderer_ = std::move(r); }

  GenerateSection& screen() {
    auto* s = dynamic_cast<GenerateSection*>(app->_active_generate_section);
    if (!s) throw std::logic_error("no Generate screen is shown");
    return *s;
  }
  static std::string box_text(const std::string& box) { return text_content(box); }
  static void set_box(const std::string& box, const std::string& text) {
    tk::call({box, "delete", "1.0", "end"});
    tk::call({box, "insert", "1.0", text});
  }
  void set_toggles(const std::vector<std::string>& keys) {
    for (const auto& [key, var] : screen()._prompt_toggle_vars)
      tk::set_var(var, std::find(keys.begin(), keys.end(), key) != keys.end() ? "1" : "0");
  }
  std::vector<std::string> ticked() {
    std::vector<std::string> out;
    for (const auto& [key, var] : screen()._prompt_toggle_vars)
      if (var_true(var)) out.push_back(key);
    return out;
  }
  // The thumbnails whose edge shows the highlight.
  std::vector<std::string> highlighted() {
    std::vector<std::string> out;
    for (const auto& [style, border] : screen()._thumb_frames)
      if (tk::cget(border, "-bg") == "#5b4b9e") out.push_back(style);
    return out;
  }
  // The texts sorted by where their widgets stand on screen (top to bottom, or left to right).
  std::vector<std::string> in_screen_order(std::vector<std::string> texts, const char* axis = "rooty") {
    std::vector<std::pair<int, std::string>> placed;
    for (const auto& t : texts) placed.emplace_back(std::stoi(tk::call({"winfo", axis, only(t)})), t);
    std::stable_sort(placed.begin(), placed.end());
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = placed[i].second;
    return texts;
  }
  std::vector<std::string> in_row_order(std::vector<std::string> texts) { return in_screen_order(texts, "rootx"); }
  void scroll_to(double fraction) {
    std::string canvas = tk::call({"winfo", "parent", screen().parent});
    tk::call({canvas, "yview", "moveto", fraction});
    tk::update();
  }
  // Scrolls the page so that `widget` stands at its top.
  void scroll_to_widget(const std::string& widget) {
    auto num = [](const std::string& cmd, const std::string& w) { return std::stod(tk::call({"winfo", cmd, w})); };
    const std::string& page = screen().parent;
    scroll_to((num("rooty", widget) - num("rooty", page)) / num("height", page));
  }
  // Chooses an item of a read-only list as a user would.
  static void choose(const std::string& combobox, const std::string& label) {
    tk::call({combobox, "set", label});
    tk::call({"event", "generate", combobox, "<<ComboboxSelected>>"});
    tk::update();
  }
  static void click(const std::string& widget) {
    tk::call({"event", "generate", widget, "<Button-1>"});
    tk::update();
  }

  std::vector<std::vector<std::int64_t>> queue_runs;

 private:
  class StubQueue : public main::QueueScreen {
   public:
    StubQueue(const std::string& parent, std::vector<std::vector<std::int64_t>>& runs) : runs_(runs) {
      tk::pack(tk::make("label", parent, {"-text", "stand-in queue"}));
    }
    void run_ids(const std::vector<std::int64_t>& ids) override { runs_.push_back(ids); }

   private:
    std::vector<std::vector<std::int64_t>>& runs_;
  };
  ThumbnailRenderer renderer_;
};

}  // namespace vestaloom::screens::generate
