/*
 * Turns one pin row into labelled texts and shows them in a new window. detail_fields decides
 * which fields appear and in what order without touching Tk, and show_pin_details writes them into
 * a text widget and then locks it. The window keeps no link to the pin, so later changes in the
 * store don't reach it.
 */
#include "screens/queue/pin_details.h"

#include "app/ui_theme.h"
#include "tk/interp.h"

namespace vestaloom::screens::queue {

namespace {

// A missing value and an empty one both become "(none)", so no label stands without text below it.
DetailField field(const std::string& label, const std::optional<std::string>& value) {
  return {label, value && !value->empty() ? *value : "(none)"};
}

}  // namespace

std::vector<DetailField> detail_fields(const db::PinRow& pin) {
  std::vector<DetailField> out{field("Title", pin.title), field("Status", pin.status),
                               field("Provider used", pin.provider_used)};
  // The error goes directly after the provider, ahead of the long texts. It is left out when
  // empty, so a pin has nine fields without an error and ten with one.
  if (pin.error && !pin.error->empty()) out.push_back(field("ERROR (what went wrong)", pin.error));
  for (auto f : {field("Pin title", pin.pin_title), field("Pin description", pin.pin_description),
                 field("Alt text", pin.alt_text), field("Overlay text", pin.overlay_text),
                 field("Image prompt", pin.image_prompt), field("Image file", pin.image_path)}) {
    out.push_back(std::move(f));
  }
  return out;
}

std::string details_title(std::int64_t pin_id) { return "Pin #" + std::to_string(pin_id) + " details"; }

std::string show_pin_details(const db::PinRow& pin) {
  std::string win = tk::make("toplevel", ".");
  tk::call({"wm", "title", win, details_title(pin.id)});
  tk::call({"wm", "geometry", win, "640x460"});
  std::string text = tk::make("text", win, {"-wrap", "word", "-font", ui_theme::Font{"Segoe UI", 10, ""}.arg()});
  tk::pack(text, {"-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10});
  tk::call({text, "tag", "configure", "b", "-font", ui_theme::Font{"Segoe UI", 10, "bold"}.arg()});
  for (const auto& f : detail_fields(pin)) {
    tk::call({text, "insert", "end", f.label + ":\n", "b"});
    tk::call({text, "insert", "end", f.value + "\n\n"});
  }
  // Must come after the inserts, because a disabled Tk text widget ignores inserted text.
  tk::configure(text, {"-state", "disabled"});
  return win;
}

}  // namespace vestaloom::screens::queue
