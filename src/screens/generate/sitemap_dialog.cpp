/*
 * Builds the sitemap dialog and runs its fetches. A press of Fetch reads the fields, disables the
 * button and starts a detached thread; that thread touches no widget itself but posts status texts
 * and one final outcome through tk::post. The posted calls land in the shared Dialog, which checks
 * its liveness tokens before using the main window, the screen or its own window. Success appends
 * the titles, shows the summary and closes the dialog, while failure shows a box and makes the
 * dialog ready again.
 */
#include "screens/generate/sitemap_dialog.h"

#include <memory>
#include <thread>

#include "app/ui_theme.h"
#include "app/vestaloom_app.h"
#include "screens/generate/generate_screen.h"
#include "screens/generate/titles_panel.h"
#include "screens/report_errors.h"
#include "support/errors.h"
#include "support/pystr.h"
#include "titles/sitemap_fetch.h"
#include "tk/post.h"

namespace vestaloom::screens::generate {

namespace {

namespace sf = sitemap_fetch;

// What the dialog and its runs share. A run may outlive the window, the screen and (in tests)
// the main window; each token says whether its part may still be touched.
struct Dialog {
  // Not owned. A posted call may use it only after app_alive has been checked, because a run can
  // end later than the main window.
  main::VestaloomApp* app = nullptr;
  tk::Liveness app_alive, screen_alive, win_alive;
  std::string win, titles_box, var_url, var_max, status, fetch_btn;

  // Progress from a run whose dialog was closed is dropped here; the run itself goes on.
  void set_status(const std::string& msg) {
    if (win_alive.alive()) tk::set_var(status, msg);
  }
  void reset() {
    if (!win_alive.alive()) return;
    tk::set_var(status, "");
    tk::configure(fetch_btn, {"-state", "normal"});
  }
  void close() {
    if (win_alive.alive()) tk::destroy(win);
  }

  // The titles are stored before the box opens, so they are kept whatever happens to the windows
  // while it is shown. close() checks the window again for the same reason.
  void finish(const sf::SitemapFetchResult& result) {
    if (!app_alive.alive()) return;
    // The user asked for these titles: when the screen went meanwhile, they go where the user
    // will find them on Generate, and the dialog still ends closed.
    if (screen_alive.alive()) append_title_lines(titles_box, sf::result_lines(result));
    else append_title_lines_to_next_screen(*app, sf::result_lines(result));
    set_status("");
    app->dialogs().show_info("Vestaloom", sf::summary_message(result));
    close();
  }

  // The screen's token plays no part, since a failure adds no titles. The button comes back after
  // the box returns, and reset() does nothing if the dialog was closed.
  void failed(sf::SitemapFetchFailed::Box box, const std::string& message) {
    if (app_alive.alive()) {
      if (box == sf::SitemapFetchFailed::Box::Warning) app->dialogs().show_warning("Vestaloom", message);
      else app->dialogs().show_error("Vestaloom", message);
    }
    reset();
  }

  // Takes the shared pointer to its own object so that the thread and its posted calls can keep
  // the state alive after the window is gone.
  void do_fetch(const std::shared_ptr<Dialog>& self) {
    std::string raw = pystr::strip(tk::get_var(var_url));
    // Checked before the button is disabled, so a blank address leaves the dialog as it was.
    if (raw.empty()) {
      app->dialogs().show_warning("Vestaloom", std::string(sf::ENTER_URL_MESSAGE));
      return;
    }
    int max_pages = sf::parse_page_limit(tk::get_var(var_max));
    // Keeps a dialog to one run at a time. The button is enabled again by reset() after a failure;
    // after a success the window closes.
    tk::configure(fetch_btn, {"-state", "disabled"});
    tk::set_var(status, std::string(sf::FETCHING_STATUS));
    // Detached: nothing waits for a run, not even the end of the program.
    std::thread([self, raw = std::move(raw), max_pages] {
      // Called on the run's thread. The message is copied into the posted call, which looks at the
      // window's token when it runs, not when it is posted.
      auto post_status = [self](const std::string& msg) { tk::post([self, msg] { self->set_status(msg); }); };
      try {
        sf::SitemapFetchResult result = sf::run_sitemap_fetch(raw, max_pages, post_status);
        tk::post([self, result = std::move(result)] { self->finish(result); });
      } catch (const sf::SitemapFetchFailed& e) {
        // Caught ahead of the general handler because it carries its own kind of box. The text is
        // copied, as the exception is gone by the time the posted call runs.
        tk::post([self, box = e.box(), msg = std::string(e.what())] { self->failed(box, msg); });
      } catch (const std::exception& e) {
        tk::post([self, msg = error_text(e)] { self->failed(sf::SitemapFetchFailed::Box::Error, msg); });
      }
    }).detach();
  }
};

}  // namespace

std::string open_sitemap_dialog(main::VestaloomApp& app, const std::string& screen_frame,
                                const std::string& titles_box) {
  auto d = std::make_shared<Dialog>();
  d->app = &app;
  d->app_alive = tk::liveness_of(app.container);
  d->screen_alive = tk::liveness_of(screen_frame);
  d->titles_box = titles_box;
  d->win = tk::make("toplevel", app.window(), {"-bg", PANEL_BG});
  d->win_alive = tk::liveness_of(d->win);
  const std::string& win = d->win;
  tk::call({"wm", "title", win, std::string(sf::DIALOG_TITLE)});
  tk::call({"wm", "geometry", win, std::string(sf::DIALOG_GEOMETRY)});
  tk::call({"wm", "transient", win, app.window()});
  d->var_url = tk::new_var(win, "");
  d->var_max = tk::new_var(win, std::string(sf::MAX_INITIAL));
  d->status = tk::new_var(win, "");

  tk::pack(tk::make("ttk::label", win, {"-text", std::string(sf::URL_LABEL)}),
           {"-anchor", "w", "-padx", 10, "-pady", pad(10, 0)});
  tk::pack(tk::make("ttk::entry", win, {"-textvariable", d->var_url, "-width", 60}), {"-fill", "x", "-padx", 10});
  tk::pack(tk::make("ttk::label", win,
                    {"-text", sf::help_text(), "-foreground", "#666666", "-justify", "left", "-wraplength", 480}),
           {"-anchor", "w", "-padx", 10, "-pady", pad(4, 0)});
  std::string row = tk::make("frame", win, {"-bg", PANEL_BG});
  tk::pack(row, {"-anchor", "w", "-padx", 10, "-pady", pad(10, 0)});
  tk::pack(tk::make("ttk::label", row, {"-text", std::string(sf::MAX_LABEL)}), {"-side", "left"});
  tk::pack(tk::make("ttk::entry", row, {"-textvariable", d->var_max, "-width", 8}), {"-side", "left", "-padx", 6});
  tk::pack(tk::make("ttk::label", win, {"-textvariable", d->status, "-foreground", "#0a5"}),
           {"-anchor", "w", "-padx", 10, "-pady", pad(10, 0)});

  std::string buttons = tk::make("frame", win, {"-bg", PANEL_BG});
  tk::pack(buttons, {"-fill", "x", "-padx", 10, "-pady", 12});
  // Cancel holds the state weakly and does nothing once it is gone; the Fetch command is the one
  // that owns it.
  std::weak_ptr<Dialog> weak = d;
  // The widgets' commands hold the dialog's state; runs hold it too, until they end.
  d->fetch_btn = ui_theme::accent_button(buttons, std::string(sf::FETCH_BUTTON), reporting(app, [d] {
                                           d->do_fetch(d);
                                         }),
                                         "accent");
  tk::pack(d->fetch_btn, {"-side", "left"});
  std::string cancel = ui_theme::accent_button(buttons, std::string(sf::CANCEL_BUTTON), [weak] {
    if (auto s = weak.lock()) s->close();
  }, "neutral");
  tk::pack(cancel, {"-side", "left", "-padx", 8});

  // The help paragraph is wider than the dialog; wrapped, it needs more than the usual height.
  tk::call({"update", "idletasks"});
  // Tk works out the requested height when idle tasks run, hence the update first. A request of
  // 262 gives "500x262"; 230 or less keeps the usual geometry.
  int needed = std::stoi(tk::call({"winfo", "reqheight", win}));
  if (needed > 230) tk::call({"wm", "geometry", win, "500x" + std::to_string(needed)});
  return win;
}

// Passes this section's own page frame, so the run can tell whether this very screen is still
// there when it ends.
void GenerateSection::fetch_from_sitemap() { open_sitemap_dialog(app, parent, text); }

}  // namespace vestaloom::screens::generate
