/*
 * Exercises the whole Generate screen in a real window against a temporary home, with scripted
 * dialogs in place of message boxes. The tests press buttons and choose values as a user would,
 * then look at the widgets, the settings file, the pin store and the generation runs handed over.
 * The later tests send the Gemini call to a local fake service and watch the preview while the
 * answer is pending. A screen reference belongs to one visit, so it is fetched again after the
 * screen has been left and reopened.
 */
#include "screens/generate/generate_screen.h"

#include <gtest/gtest.h>

#include <atomic>

#include "net/http_client.h"
#include "screens/generate/adding.h"
#include "screens/generate/generate_test_support.h"
#include "screens/generate/prompt_panel.h"
#include "screens/generate/style_panel.h"
#include "screens/report_errors.h"
#include "store/config.h"
#include "store/db.h"
#include "testing/fake_service.h"
#include "testing/temp_home.h"
#include "text/gemini_request.h"

namespace vestaloom::screens::generate {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST_F(GenerateTest, BuildsFromAnEmptyHomeWithItsPanelsInOrder) {
  open("generate");
  GenerateSection& s = screen();
  EXPECT_EQ(app->_active_generate_section, &s);

  const Strings headers = {"\u270d  Titles", "\U0001f517  Link & Board", "\U0001f3a8  Pin Style",
                           "\u270e  Custom Image Prompt", "\u2139  How it works"};
  EXPECT_EQ(in_screen_order(headers), headers);
  const Strings buttons = {"Import CSV", "Fetch from Sitemap", "Export CSV", "Add to Queue", "Add & Generate All Now"};
  EXPECT_EQ(in_row_order(buttons), buttons);

  EXPECT_EQ(box_text(s.text), "");
  EXPECT_EQ(tk::get_var(s.var_niche), "general");
  EXPECT_EQ(tk::get_var(s.var_style), "auto");
  EXPECT_EQ(tk::get_var(s.var_board_mode), "auto");
  EXPECT_EQ(tk::call({s.niche_cb, "get"}), "General / Any niche");
  EXPECT_EQ(tk::call({s.style_cb, "get"}), "Auto (match niche)");
  // With the style on auto, the general niche resolves to dark_minimal, so the label and the
  // highlight below must agree on it.
  EXPECT_EQ(tk::cget(s.lbl_style_preview, "-text"), "Auto will use: Dark Minimal Box (classic)");
  EXPECT_EQ(highlighted(), Strings{"dark_minimal"});
  EXPECT_EQ(s._thumb_imgs.size(), 6u);
  for (const auto& [style, photo] : s._thumb_imgs) {
    EXPECT_EQ(photo.width(), 110) << style;
    EXPECT_EQ(photo.height(), 165) << style;
  }
  // Without a draft this one toggle starts ticked, which later tests have to clear when they need
  // none.
  EXPECT_EQ(ticked(), Strings{"space_for_text"});
  EXPECT_EQ(box_text(s.txt_prompt_preview), OFF_TEXT);
  EXPECT_EQ(tk::cget(s.txt_prompt_preview, "-fg"), "#333333");
  EXPECT_EQ(tk::get_var(s.var_watermark_enabled), "0");
  // The three text boxes scroll themselves under the wheel, not the page.
  for (const auto& box : {s.text, s.txt_custom_prompt, s.txt_prompt_preview}) {
    for (const char* ev : {"<MouseWheel>", "<Button-4>", "<Button-5>"}) EXPECT_NE(tk::call({"bind", box, ev}), "");
  }
  // Two hundred empty lines overflow the box and give it something to scroll; with a short text
  // its view could not move.
  set_box(s.text, std::string(200, '\n'));
  tk::update();
  // The screen's frame sits inside the scrolling canvas, so the canvas view shows whether the page
  // itself moved.
  std::string canvas = tk::call({"winfo", "parent", s.parent});
  const std::string page_before = tk::call({canvas, "yview"});
  tk::call({"event", "generate", s.text, "<Button-5>"});
  tk::update();
  // The first number of yview is the fraction scrolled off the top. It must have left 0.0 for the
  // box, while the page stays where it was.
  EXPECT_NE(tk::call({s.text, "yview"}).rfind("0.0 ", 0), 0u);
  EXPECT_EQ(tk::call({canvas, "yview"}), page_before);
  set_box(s.text, "");

  tk::call({"wm", "geometry", ".", "1040x720"});
  scroll_to(0.0);
  screenshot("generate");
  scroll_to_widget(only("Preview (click one to select it):"));
  screenshot("generate_lower");
}

TEST_F(GenerateTest, SettingsWithUnknownKeysAreShownAsTheFirstLabelsAndWrittenBack) {
  // The settings file is written before the app starts, so these values are in place when the
  // screen reads its settings.
  start([](const fs::path& dir) {
    vestaloom::testing::write_file(dir / "config.json",
                                   R"({"default_niche": "pets", "default_style": "", "board_mode": "Fixed",)"
                                   R"( "default_link": "https://a.example", "watermark_enabled": true})");
  });
  open("generate");
  GenerateSection& s = screen();
  EXPECT_EQ(tk::get_var(s.var_niche), "pets");
  EXPECT_EQ(tk::get_var(s.var_style), "");
  // A key with no label shows the first entry in the list, but the variable keeps the raw key.
  // Saving reads the variable, so "pets" is written back instead of being turned into "general".
  EXPECT_EQ(tk::call({s.niche_cb, "get"}), "General / Any niche");
  EXPECT_EQ(tk::call({s.style_cb, "get"}), "Auto (match niche)");
  // An empty style is not auto, so the text takes the "Using: " form with no label to follow, and
  // no thumbnail is highlighted.
  EXPECT_EQ(tk::cget(s.lbl_style_preview, "-text"), "Using: ");
  EXPECT_TRUE(highlighted().empty());
  EXPECT_EQ(tk::get_var(s.var_default_link), "https://a.example");
  EXPECT_EQ(tk::get_var(s.var_watermark_enabled), "1");

  tk::set_var(s.var_watermark_text, "  mysite.com  ");
  invoke("Save Pin Style options");
  invoke("Save Link & Board options");
  EXPECT_EQ(dialogs->shown(), (Strings{"info|Vestaloom|Pin Style options saved.",
                                       "info|Vestaloom|Link & Board options saved."}));
  config::Config saved = config::load_config();
  EXPECT_EQ(saved["default_niche"], "pets");
  EXPECT_EQ(saved["default_style"], "");
  EXPECT_EQ(saved["board_mode"], "Fixed");
  EXPECT_EQ(saved["watermark_enabled"], true);
  // Trimming applies to the stored value only; the entry keeps the spaces the user typed.
  EXPECT_EQ(saved["watermark_text"], "mysite.com");
  EXPECT_EQ(tk::get_var(s.var_watermark_text), "  mysite.com  ");
}

TEST_F(GenerateTest, TheDraftSurvivesAVisitHomeWithToggleSetsMissingAndEmptyApart) {
  open("generate");
  set_box(screen().text, "\n  First title | https://a.example\nSecond title  \n\n\n");
  tk::set_var(screen().var_use_custom_prompt, "1");
  set_box(screen().txt_custom_prompt, "cosy kitchen   \n");
  set_toggles({"space_for_text", "bright_lighting"});
  // Going home takes the snapshot: it reads the widgets, so it has to happen while they still
  // exist.
  app->_show_home();
  const main::GenerateDraft& d = app->generate_draft;
  EXPECT_EQ(d["titles_text"], "First title | https://a.example\nSecond title");
  EXPECT_EQ(d["use_custom_prompt"], true);
  EXPECT_EQ(d["skip_style_overlay"], false);
  EXPECT_EQ(d["custom_prompt_text"], "cosy kitchen");
  EXPECT_EQ(d["custom_prompt_toggles"], main::GenerateDraft::parse(R"(["bright_lighting", "space_for_text"])"));

  open("generate");
  GenerateSection& s = screen();
  EXPECT_EQ(box_text(s.text), "First title | https://a.example\nSecond title");
  EXPECT_EQ(tk::get_var(s.var_use_custom_prompt), "1");
  EXPECT_EQ(box_text(s.txt_custom_prompt), "cosy kitchen");
  EXPECT_EQ(ticked(), (Strings{"bright_lighting", "space_for_text"}));
  // The restored switch alone must bring up the template preview, with no key press or click after
  // the screen is built.
  EXPECT_EQ(tk::cget(s.txt_prompt_preview, "-fg"), TEMPLATE_FG);
  EXPECT_EQ(pystr::splitlines(box_text(s.txt_prompt_preview)).at(0), TEMPLATE_MARKER);

  // An empty set is a choice of its own; a draft without titles_text leaves the box empty.
  app->_show_home();
  // The array is present but empty, so no toggle is ticked. If the key were missing,
  // space_for_text would be ticked by default.
  app->generate_draft = main::GenerateDraft::parse(R"({"custom_prompt_toggles": []})");
  open("generate");
  EXPECT_TRUE(ticked().empty());
  EXPECT_EQ(box_text(screen().text), "");
  EXPECT_EQ(tk::get_var(screen().var_use_custom_prompt), "0");
}

// The boards expected under one mode, in the order of the titles Soup, Stew and Pie.
struct BoardCase {
  const char* mode;
  Strings boards;
};

TEST_F(GenerateTest, AddToQueueStoresEachTitleWithItsLinkAndBoardPerMode) {
  // The lines cover a blank line and a link without a title, which add nothing, and a title with
  // its own board, which wins in every mode. Three pins remain.
  const std::string lines = "  Soup  \n\n| https://only.link\nStew | https://stew.example\nPie || Desserts\n";
  // Without a board on the line, auto uses the title itself, fixed uses the trimmed entry and none
  // stores an empty board.
  const BoardCase cases[] = {
      {"auto", {"Soup", "Stew", "Desserts"}},
      {"fixed", {"Dinners", "Dinners", "Desserts"}},
      {"none", {"", "", "Desserts"}},
  };
  open("generate");
  for (const auto& c : cases) {
    GenerateSection& s = screen();
    dialogs->calls.clear();
    set_box(s.text, lines);
    tk::set_var(s.var_board_mode, c.mode);
    tk::set_var(s.var_board_fixed, "  Dinners ");
    tk::set_var(s.var_default_link, " https://default.example ");
    // Pins pile up over the loop, so the count before is 0, 3 and then 6, and each round checks
    // just the three it added.
    auto before = db::get_all_pins().size();
    invoke("Add to Queue");
    EXPECT_EQ(dialogs->shown(), (Strings{"info|Vestaloom|Link & Board options saved.",
                                         "info|Vestaloom|Added 3 title(s) to the queue."}))
        << c.mode;
    std::vector<db::PinRow> pins = db::get_all_pins();  // newest first
    ASSERT_EQ(pins.size(), before + 3) << c.mode;
    // The newest pin comes first, so the front three read Pie, Stew, Soup until they are turned
    // back into typed order.
    std::reverse(pins.begin(), pins.begin() + 3);
    const Strings titles = {"Soup", "Stew", "Pie"};
    const Strings links = {"https://default.example", "https://stew.example", "https://default.example"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pins[i].title, titles[i]);
      EXPECT_EQ(pins[i].status, "pending");
      // The question mark makes a missing value differ from a stored empty string, which is what
      // the none mode expects.
      EXPECT_EQ(pins[i].link.value_or("?"), links[i]) << c.mode;
      EXPECT_EQ(pins[i].board.value_or("?"), c.boards[i]) << c.mode;
      EXPECT_EQ(pins[i].style.value_or("?"), "auto");
      EXPECT_EQ(pins[i].niche.value_or("?"), "general");
      EXPECT_EQ(pins[i].custom_prompt.value_or("?"), "");
    }
    EXPECT_EQ(box_text(s.text), "");
    EXPECT_TRUE(app->generate_draft.empty());
    EXPECT_EQ(config::load_config()["board_fixed"], "Dinners");
  }
}

TEST_F(GenerateTest, AddTakesTheCustomPromptAndStylesTheBatchPlainWhenTheOverlayIsSkipped) {
  open("generate");
  GenerateSection& s = screen();
  set_box(s.text, "Soup");
  tk::set_var(s.var_use_custom_prompt, "1");
  tk::set_var(s.var_skip_style_overlay, "1");
  set_box(s.txt_custom_prompt, "  steaming bowl  ");
  set_toggles({"space_for_text", "bright_lighting"});
  invoke("Add to Queue");
  db::PinRow pin = db::get_all_pins().at(0);
  // Skipping the overlay overrides the style choice for the batch, which is still on auto in the
  // panel.
  EXPECT_EQ(pin.style.value_or("?"), "plain");
  EXPECT_EQ(pin.custom_prompt.value_or("?"), "steaming bowl");
  // The toggles are stored as one comma-separated text, and its order does not follow the order in
  // which they were set here.
  EXPECT_EQ(pin.custom_prompt_toggles.value_or("?"), "bright_lighting,space_for_text");
  // The panel stays as it was for the next batch.
  EXPECT_EQ(box_text(s.txt_custom_prompt), "  steaming bowl  ");
  EXPECT_EQ(tk::get_var(s.var_use_custom_prompt), "1");
}

TEST_F(GenerateTest, AnAddKeepsLinesThatArriveWhileItsBoxIsOpen) {
  open("generate");
  GenerateSection& s = screen();
  set_box(s.text, "Soup\nStew");
  // The hook runs while the save message is open, which is after the lines were parsed and before
  // the pins are inserted. The late line is therefore not part of this batch.
  dialogs->while_open = [&](const testing::ScriptedDialogs::Call& c) {
    if (c.message == "Link & Board options saved.")
      tk::call({s.text, "insert", "end-1c", "\nLate | https://late.example\n"});
  };
  invoke("Add to Queue");
  EXPECT_EQ(db::get_all_pins().size(), 2u);
  // Two pins are stored and the third line stays behind, without the newline that joined it to the
  // parsed text.
  EXPECT_EQ(box_text(s.text), "Late | https://late.example\n");
}

TEST_F(GenerateTest, AnEmptyBoxAddsNothingAndSavesNothing) {
  open("generate");
  set_box(screen().text, "  \n\t\n");
  // The time is compared again at the end, so a rewrite with the same content would show as well.
  auto written = fs::last_write_time(config::CONFIG_PATH());
  invoke("Add to Queue");
  invoke("Add & Generate All Now");
  EXPECT_EQ(dialogs->shown(), (Strings{"info|Vestaloom|Enter at least one title first.",
                                       "info|Vestaloom|Enter at least one title first."}));
  EXPECT_TRUE(db::get_all_pins().empty());
  EXPECT_EQ(fs::last_write_time(config::CONFIG_PATH()), written);
  EXPECT_TRUE(fs::is_empty(config::BACKUP_DIR()));
}

TEST_F(GenerateTest, AFailedSaveOrInsertIsShownAndStopsTheAdd) {
  open("generate");
  GenerateSection& s = screen();
  set_box(s.text, "Soup\nStew");

  // The settings file cannot be replaced: the first save fails.
  fs::remove(config::CONFIG_PATH());
  fs::create_directory(config::CONFIG_PATH());
  tk::set_var(s.var_default_link, "https://new.example");
  invoke("Add to Queue");
  ASSERT_EQ(dialogs->calls.size(), 1u);
  EXPECT_EQ(dialogs->calls[0].kind, "error");
  EXPECT_EQ(dialogs->calls[0].title, ERROR_TITLE);
  EXPECT_EQ(dialogs->calls[0].message.rfind("OSError: ", 0), 0u) << dialogs->calls[0].message;
  EXPECT_TRUE(db::get_all_pins().empty());
  EXPECT_EQ(box_text(s.text), "Soup\nStew");
  // The new value reached the settings in memory before the write failed, so memory and disk
  // differ at this point.
  EXPECT_EQ(app->cfg.snapshot()["default_link"], "https://new.example");
  // The path is free again, so the saves in the second half can succeed.
  fs::remove(config::CONFIG_PATH());

  // The pin store is unreadable: both saves happen, the insert fails, nothing else follows.
  dialogs->calls.clear();
  // A block of plain letters is not a database, so the store fails when it is used, after both
  // saves have been made.
  vestaloom::testing::write_file(db::DB_PATH(), std::string(4096, 'x'));
  invoke("Add & Generate All Now");
  // The style options are saved without a message, so the second call is the error and the saved
  // style has to be checked in the file.
  ASSERT_EQ(dialogs->calls.size(), 2u);
  EXPECT_EQ(dialogs->shown()[0], "info|Vestaloom|Link & Board options saved.");
  EXPECT_EQ(dialogs->calls[1].kind, "error");
  EXPECT_NE(dialogs->calls[1].message.find("Error: "), std::string::npos);
  EXPECT_EQ(config::load_config()["default_style"], "auto");
  // The error left the add before the hand-over to the queue, so this same screen is still open
  // with its titles.
  EXPECT_EQ(app->_active_generate_section, &s);
  EXPECT_EQ(box_text(s.text), "Soup\nStew");
  EXPECT_TRUE(queue_runs.empty());
}

TEST_F(GenerateTest, AddAndGenerateHandsTheNewIdsToTheQueueScreen) {
  open("generate");
  set_box(screen().text, "Soup\n| no title\nStew");
  tk::set_var(screen().var_use_custom_prompt, "1");
  invoke("Add & Generate All Now");
  // There is no "Added" message on this path; the one box comes from saving the options.
  EXPECT_EQ(dialogs->shown(), Strings{"info|Vestaloom|Link & Board options saved."});
  ASSERT_EQ(queue_runs.size(), 1u);
  std::vector<db::PinRow> pins = db::get_all_pins();
  ASSERT_EQ(pins.size(), 2u);
  // The pins are listed newest first, so pins[1] is Soup and pins[0] is Stew. The run must get the
  // ids in typed order.
  EXPECT_EQ(queue_runs[0], (std::vector<std::int64_t>{pins[1].id, pins[0].id}));
  // The hand-over replaced the screen, so the reference is cleared and a new visit is needed to
  // look at the box.
  EXPECT_EQ(app->_active_generate_section, nullptr);
  open("generate");
  EXPECT_EQ(box_text(screen().text), "");
  // Emptying the titles does not reset the prompt panel: its switch is still on in the next visit.
  EXPECT_EQ(tk::get_var(screen().var_use_custom_prompt), "1");
}

TEST_F(GenerateTest, EachNicheNamesItsAutoStyleAndOnlyANicheChoiceRendersThumbnails) {
  int renders = 0;
  // The renderer has to be set before the screen opens, since building the gallery already draws
  // the six thumbnails.
  use_renderer([&](std::string_view style, std::string_view niche, overlay::Size size) {
    ++renders;
    return overlay::render_style_thumbnail(style, niche, size);
  });
  open("generate");
  EXPECT_EQ(renders, 6);
  const std::pair<const char*, const char*> cases[] = {
      {"General / Any niche", "Dark Minimal Box (classic)"}, {"Food & Recipes", "Cream Diner Badge"},
      {"Home & Lifestyle", "Sticker Lifestyle"},            {"Beauty & Skincare", "Bold Color Banner"},
      {"DIY & Crafts", "Torn-Paper Brush Banner"},          {"Fashion & Style", "No Overlay (Plain Image)"},
  };
  GenerateSection& s = screen();
  for (const auto& [niche, style] : cases) {
    renders = 0;
    choose(s.niche_cb, niche);
    EXPECT_EQ(renders, 6) << niche;
    EXPECT_EQ(tk::cget(s.lbl_style_preview, "-text"), std::string("Auto will use: ") + style);
    ASSERT_EQ(highlighted().size(), 1u);
    EXPECT_EQ(label_of(overlay::STYLE_LABELS, highlighted()[0]), style);
  }

  renders = 0;
  choose(s.style_cb, "Sticker Lifestyle");
  EXPECT_EQ(tk::get_var(s.var_style), "sticker_lifestyle");
  EXPECT_EQ(tk::cget(s.lbl_style_preview, "-text"), "Using: Sticker Lifestyle");
  EXPECT_EQ(highlighted(), Strings{"sticker_lifestyle"});
  choose(s.niche_cb, "Food & Recipes");
  EXPECT_EQ(highlighted(), Strings{"sticker_lifestyle"});
  // The counter was reset before the style choice, so the total of 6 means that choice drew
  // nothing and the niche choice drew the full gallery. The explicit style keeps its highlight
  // although the niche changed.
  EXPECT_EQ(renders, 6);

  // A click on a caption picks its style without a render.
  renders = 0;
  click(only("No Overlay (Plain Image)"));
  EXPECT_EQ(tk::get_var(s.var_style), "plain");
  EXPECT_EQ(tk::call({s.style_cb, "get"}), "No Overlay (Plain Image)");
  EXPECT_EQ(tk::cget(s.lbl_style_preview, "-text"), "Using: No Overlay (Plain Image)");
  EXPECT_EQ(highlighted(), Strings{"plain"});
  EXPECT_EQ(renders, 0);
  // ... and so does a click on its picture, which shows the hand cursor.
  auto [style, border] = s._thumb_frames[1];
  std::string picture = tk::children(border).at(0);
  EXPECT_EQ(tk::cget(picture, "-cursor"), "hand2");
  click(picture);
  EXPECT_EQ(tk::get_var(s.var_style), style);
  EXPECT_EQ(tk::cget(border, "-bg"), HIGHLIGHT_ON);
}

TEST_F(GenerateTest, AThumbnailThatCannotBeDrawnShowsAPlaceholderAndTheScreenStillWorks) {
  bool fail = true;
  use_renderer([&](std::string_view style, std::string_view niche, overlay::Size size) {
    // Only one style fails, so the test shows that the error stays with its own thumbnail and does
    // not stop the gallery or the panels built after it.
    if (fail && style == "cream_diner") throw ValueError("font library refused");
    return overlay::render_style_thumbnail(style, niche, size);
  });
  open("generate");
  GenerateSection& s = screen();
  EXPECT_EQ(find_text("\u2139  How it works").size(), 1u);
  ASSERT_EQ(s._thumb_imgs.size(), 6u);
  // The placeholder takes the failed style's place in the gallery at the normal width, so the
  // positions of the others do not shift.
  EXPECT_EQ(s._thumb_imgs[1].first, "cream_diner");
  EXPECT_EQ(s._thumb_imgs[1].second.width(), 110);
  tk::set_var(s.var_use_custom_prompt, "1");
  // The niche choice draws the gallery again and meets the same error. The highlight and the
  // prompt preview must still follow the new niche.
  choose(s.niche_cb, "Food & Recipes");
  EXPECT_EQ(highlighted(), Strings{"cream_diner"});
  EXPECT_NE(box_text(s.txt_prompt_preview).find("appetizing food photography style"), std::string::npos);
  set_box(s.text, "Soup");
  invoke("Add to Queue");
  EXPECT_EQ(db::get_all_pins().at(0).niche.value_or("?"), "food");
}

TEST_F(GenerateTest, ThePromptPreviewFollowsTheSwitchesTheTogglesAndTheNiche) {
  open("generate");
  GenerateSection& s = screen();
  invoke(USE_CUSTOM_PROMPT_LABEL);
  EXPECT_EQ(box_text(s.txt_prompt_preview),
            TEMPLATE_MARKER + "\nplenty of open, uncluttered space in the upper third of the frame reserved for a "
                              "text overlay, vertical Pinterest pin composition, mobile-thumbnail-legible, high contrast");
  EXPECT_EQ(tk::cget(s.txt_prompt_preview, "-fg"), TEMPLATE_FG);

  // A key release in the description refreshes; the skip box does not.
  set_box(s.txt_custom_prompt, "red mug,");
  // Tk sends key events to the widget that has the focus, so the focus is forced and processed
  // before the key release is generated.
  tk::call({"focus", "-force", s.txt_custom_prompt});
  tk::update();
  tk::call({"event", "generate", s.txt_custom_prompt, "<KeyRelease>", "-keysym", "comma"});
  EXPECT_NE(box_text(s.txt_prompt_preview).find("\nred mug, plenty"), std::string::npos);
  // The edit serves as a marker: a refresh would overwrite it, so its survival shows that the skip
  // box leaves the preview alone.
  set_box(s.txt_prompt_preview, "my own edit");
  invoke(SKIP_OVERLAY_LABEL);
  EXPECT_EQ(box_text(s.txt_prompt_preview), "my own edit");

  invoke(COPY_PROMPT_BUTTON);
  EXPECT_EQ(tk::call({"clipboard", "get"}), "my own edit");
  // Text made of whitespace alone counts as nothing to copy.
  set_box(s.txt_prompt_preview, "  \n ");
  invoke(COPY_PROMPT_BUTTON);
  EXPECT_EQ(dialogs->shown(), (Strings{"info|Vestaloom|Prompt copied to clipboard.",
                                       "info|Vestaloom|Nothing to copy yet."}));

  // A second press turns the switch off again and brings back the text and colour of the off
  // state.
  invoke(USE_CUSTOM_PROMPT_LABEL);
  EXPECT_EQ(box_text(s.txt_prompt_preview), OFF_TEXT);
  EXPECT_EQ(tk::cget(s.txt_prompt_preview, "-fg"), PREVIEW_FG);
}

// Sends calls for the Gemini host to a fake service, so the real client code runs without leaving
// the machine.
class GeminiPreviewTest : public GenerateTest {
 protected:
  void SetUp() override {
    GenerateTest::SetUp();
    net::set_host_override(std::string(gemini_request::HOST), gemini.url());
  }
  void TearDown() override {
    // The override is not tied to this fixture object, so it is removed here, before the base
    // class takes down the rest, and cannot reach later tests.
    net::clear_host_overrides();
    GenerateTest::TearDown();
  }
  void set_key(const std::string& key) {
    // The key is set in the running app's settings only; nothing is written to the file.
    app->cfg.with([&](config::Config& c) { c["gemini_api_key"] = key; });
  }
  vestaloom::testing::FakeService gemini;
};

// The text goes into the JSON as it stands, so it must not contain quotes, backslashes or line
// breaks.
std::string gemini_answer(const std::string& text) {
  return R"({"candidates": [{"content": {"parts": [{"text": ")" + text + R"("}]}}]})";
}

TEST_F(GeminiPreviewTest, ChecksComeBeforeAnyCall) {
  open("generate");
  GenerateSection& s = screen();
  // The toggle ticked by default would count as something to expand, so it has to be cleared to
  // reach the first check.
  set_toggles({});
  invoke(BUILD_WITH_AI_BUTTON);
  set_toggles({"close_up"});
  // A key made of spaces counts as no key. The first press also ran before a key was set here, so
  // its message shows that the check for content comes first.
  set_key("   ");
  invoke(BUILD_WITH_AI_BUTTON);
  EXPECT_EQ(dialogs->shown(), (Strings{"info|Vestaloom|" + NOTHING_TO_EXPAND_MESSAGE,
                                       "warning|Vestaloom|" + NO_GEMINI_KEY_MESSAGE}));
  EXPECT_EQ(gemini.request_count(), 0u);
  EXPECT_EQ(tk::cget(s.btn_build_ai_prompt, "-state"), "normal");
  EXPECT_EQ(box_text(s.txt_prompt_preview), OFF_TEXT);
}

TEST_F(GeminiPreviewTest, TheAnswerReplacesTheWaitingTextAndTheButtonComesBack) {
  gemini.on("/v1beta/models/", [](const vestaloom::testing::RecordedRequest&) {
    vestaloom::testing::Answer a = vestaloom::testing::Answer::json(200, gemini_answer("a bright bowl of soup"));
    // The delay keeps the call pending long enough for the disabled button and the waiting text to
    // be seen.
    a.delay = std::chrono::milliseconds(300);
    return a;
  });
  set_key("k-123");
  open("generate");
  GenerateSection& s = screen();
  // The prompt takes the first line that has a title, so the blank line and the line with only a
  // link are passed over.
  set_box(s.text, "\n| only a link\n  Tomato Soup | https://a.example | Soups\n");
  invoke(BUILD_WITH_AI_BUTTON);
  EXPECT_EQ(tk::cget(s.btn_build_ai_prompt, "-state"), "disabled");
  EXPECT_EQ(box_text(s.txt_prompt_preview), CALLING_GEMINI);
  EXPECT_EQ(tk::cget(s.txt_prompt_preview, "-fg"), TEMPLATE_FG);
  // The button returning to normal marks the end of the call; waiting for it also runs the events
  // that deliver the answer to the window.
  ASSERT_TRUE(wait_until([&] { return tk::cget(s.btn_build_ai_prompt, "-state") == "normal"; }));
  EXPECT_EQ(box_text(s.txt_prompt_preview), "a bright bowl of soup");
  EXPECT_EQ(tk::cget(s.txt_prompt_preview, "-fg"), PREVIEW_FG);
  ASSERT_EQ(gemini.request_count(), 1u);
  EXPECT_NE(gemini.requests()[0].body.find("Tomato Soup"), std::string::npos);
  EXPECT_TRUE(dialogs->calls.empty());
}

TEST_F(GeminiPreviewTest, AnAnswerForAScreenThatIsGoneIsDropped) {
  gemini.on("/v1beta/models/", [](const vestaloom::testing::RecordedRequest&) {
    vestaloom::testing::Answer a = vestaloom::testing::Answer::json(200, gemini_answer("late answer"));
    a.delay = std::chrono::milliseconds(300);
    return a;
  });
  set_key("k-123");
  open("generate");
  invoke(BUILD_WITH_AI_BUTTON);
  // The screen is left while the answer is still delayed, then a second one is opened that must
  // not receive it.
  app->_show_home();
  open("generate");
  GenerateSection& s = screen();
  // Once the request has arrived the answer is on its way, so the check below cannot pass merely
  // because no call was made.
  ASSERT_TRUE(gemini.wait_for_requests(1, std::chrono::seconds(5)));
  // Waits well past the 300 ms delay with events running, so an answer that was not dropped would
  // have shown up in the new preview by now.
  wait_until([] { return false; }, 0.8);
  EXPECT_EQ(tk::cget(s.btn_build_ai_prompt, "-state"), "normal");
  EXPECT_EQ(box_text(s.txt_prompt_preview), OFF_TEXT);
}

}  // namespace
}  // namespace vestaloom::screens::generate
