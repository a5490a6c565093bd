// The Generate screen: five panels in one column (titles, link and board, pin style, custom
// image prompt, help) that turn typed, imported or fetched title lines into queued pins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/screen.h"
#include "overlay/overlay.h"
#include "titles/title_lines.h"
#include "tk/interp.h"
#include "tk/photo.h"
#include "tk/post.h"

namespace vestaloom::main {
class VestaloomApp;
}

namespace vestaloom::screens::generate {

// Draws one style thumbnail; the screen uses overlay::render_style_thumbnail unless told otherwise.
using ThumbnailRenderer =
    std::function<overlay::RgbImage(std::string_view style, std::string_view niche, overlay::Size size)>;

struct Options {
  ThumbnailRenderer render_thumbnail;  // empty: the real renderer
};

// The factory the main window builds the screen with.
main::ScreenFactory screen_factory(Options options = {});

// Registers the Generate screen's factory with `app`.
void install(main::VestaloomApp& app);

inline const std::string PANEL_BG = "#f0f0f0";

// One visit of the screen. Every widget lives below `parent`; the object lives as long as the
// main window keeps the page, which is as long as those widgets.
class GenerateSection : public main::GenerateScreen {
 public:
  GenerateSection(const std::string& parent, main::VestaloomApp& app, Options options = {});
  GenerateSection(const GenerateSection&) = delete;
  GenerateSection& operator=(const GenerateSection&) = delete;

  void snapshot_draft() override;

  // The Titles panel's buttons.
  void import_csv();
  void export_csv();
  void fetch_from_sitemap();
  void add_to_queue();
  void add_and_generate();

  // Title lines and the Link & Board options.
  title_lines::ParsedLines _parse_lines() const;
  title_lines::ParsedLines _resolve() const;
  void _save_options();

  // Pin style.
  void _update_style_preview();
  void _regen_thumbnails();
  void _refresh_thumb_highlight();
  void _save_style_options_silent();
  void _save_style_options();

  // Custom image prompt.
  void _set_prompt_preview(const std::string& text, const std::string& fg = "#333333");
  void _update_prompt_preview();
  void _copy_prompt_preview();
  std::pair<std::string, std::string> _current_custom_prompt() const;
  std::string _effective_style() const;
  void _build_ai_prompt_preview();

  void _clear_draft();

  // Widget paths and Tcl variable names, shared by the panels (and read by the window tests).
  main::VestaloomApp& app;
  std::string parent;
  std::string text;  // the titles box
  std::string var_default_link, var_board_mode, var_board_fixed;
  std::string var_niche, var_style;
  std::map<std::string, std::string> _niche_key_by_label, _niche_label_by_key;
  std::map<std::string, std::string> _style_key_by_label, _style_label_by_key;
  std::string niche_cb, style_cb;
  std::string lbl_style_preview;
  std::vector<std::pair<std::string, tk::Photo>> _thumb_imgs;      // in gallery order
  std::vector<std::pair<std::string, std::string>> _thumb_frames;  // style key -> border frame
  std::string var_watermark_enabled, var_watermark_text;
  std::string var_use_custom_prompt, var_skip_style_overlay;
  std::string txt_custom_prompt;
  std::vector<std::pair<std::string, std::string>> _prompt_toggle_vars;  // key -> variable, table order
  std::string btn_build_ai_prompt;
  std::string txt_prompt_preview;

  // Dies with the screen's widgets: background results for a torn-down screen are dropped.
  tk::Liveness alive;

 private:
  void build_titles_panel(const main::GenerateDraft& draft);
  void build_link_board_panel();
  void build_style_panel();
  void build_prompt_panel(const main::GenerateDraft& draft);
  void build_help_panel();

  // A button command: an error escaping it is shown in an error box.
  tk::Handler command(void (GenerateSection::*method)());
  // Runs fn now, showing an error that escapes it (for event bindings).
  void reporting_call(const std::function<void()>& fn);
  tk::Photo thumbnail_photo(const std::string& style, const std::string& niche);
  // Reads the titles box; saves, inserts and empties the box; the ids of the new pins.
  bool add_titles_from_box(std::vector<std::int64_t>& ids);
  std::string titles_text() const;
  std::vector<std::string> ticked_toggles() const;

  Options options_;
};

// Small Tk helpers the panels share.
bool var_true(const std::string& var);
std::string text_content(const std::string& text_widget);  // from the first character to the end
tk::Arg pad(int before, int after);                          // a {before after} padding pair

// A settings value read as the screen starts from it: text as it stands (other JSON values in
// their Python form), `fallback` when the key is missing; a flag by Python truthiness.
std::string setting_text(main::VestaloomApp& app, const char* key, const std::string& fallback);
bool setting_flag(main::VestaloomApp& app, const char* key);

}  // namespace vestaloom::screens::generate
