/*
 * Holds the widget recipes that the panels repeat, leaving the caller to pass only what differs.
 * The functions that make a widget return its path, which later calls use to name it. Rows, side
 * labels and help texts are packed here, while a combobox is returned unpacked so the caller can
 * choose its spacing.
 */
#include "screens/settings/layout.h"

#include <vector>

#include "app/ui_theme.h"

namespace vestaloom::screens::settings::layout {

tk::Arg pad(int before, int after) {
  return tk::Arg(std::vector<std::string>{std::to_string(before), std::to_string(after)});
}

tk::Arg bold_font() { return ui_theme::_FONT_BOLD().arg(); }

tk::Arg font(const std::string& family, int size) { return ui_theme::Font{family, size, ""}.arg(); }

tk::Arg mono_font(int size) {
  // The price table lines its columns up by character: where Consolas is missing, the
  // toolkit's own fixed-width family keeps it aligned.
  static const std::string family = [] {
    // The family list is asked for once, on the first call, which therefore needs a running
    // toolkit; the result is kept for the rest of the process.
    for (const auto& f : tk::call_list({"font", "families"})) {
      if (f == "Consolas") return f;
    }
    return tk::call({"font", "actual", "TkFixedFont", "-family"});
  }();
  return font(family, size);
}

std::string row(const std::string& parent, const tk::Arg& pady) {
  std::string r = tk::make("ttk::frame", parent);
  tk::pack(r, {"-fill", "x", "-pady", pady});
  return r;
}

std::string side_label(const std::string& row, const std::string& text, const tk::Args& options) {
  tk::Args all{"-text", text};
  // The caller's options go last, since Tk lets the later of a repeated option win.
  all.insert(all.end(), options.begin(), options.end());
  std::string l = tk::make("ttk::label", row, all);
  tk::pack(l, {"-side", "left"});
  return l;
}

std::string help(const std::string& parent, const std::string& text, int wrap, const tk::Arg& pady,
                 const std::string& colour, const tk::Args& options) {
  tk::Args all{"-text", text, "-foreground", colour, "-justify", "left"};
  if (wrap > 0) all.insert(all.end(), {"-wraplength", wrap});
  all.insert(all.end(), options.begin(), options.end());
  std::string l = tk::make("ttk::label", parent, all);
  tk::pack(l, {"-anchor", "w", "-pady", pady});
  return l;
}

std::string readonly_combobox(const std::string& parent, const std::string& var, const std::vector<std::string>& values,
                              int width) {
  // Read-only stops typing, yet the variable may still start with a value outside the list, and
  // the box then shows it.
  return tk::make("ttk::combobox", parent,
                  {"-textvariable", var, "-values", tk::Arg(values), "-state", "readonly", "-width", width});
}

void on_event(const std::string& widget, const std::string& event, tk::Handler fn) {
  // The handler is moved into the binding, so anything it captured by reference has to outlive the
  // widget.
  tk::bind(widget, event, [fn = std::move(fn)](const std::vector<std::string>&) {
    fn();
    return false;
  });
}

}  // namespace vestaloom::screens::settings::layout
