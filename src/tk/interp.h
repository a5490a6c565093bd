// The one Tcl/Tk interpreter of the program and the safe ways to talk to it from C++: every
// value travels as its own Tcl word (never spliced into a script), every callback catches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

typedef struct Tcl_Interp Tcl_Interp;
typedef struct Tcl_Obj Tcl_Obj;

namespace vestaloom::tk {

// A Tcl command that failed; the message is Tcl's own result text.
VESTALOOM_ERROR_KIND(TclError, Error);

// One word of a Tcl command. Holds a reference to its Tcl_Obj; strings are taken as UTF-8.
class Arg {
 public:
  Arg(std::string_view s);
  Arg(const char* s) : Arg(std::string_view(s)) {}
  Arg(const std::string& s) : Arg(std::string_view(s)) {}
  Arg(int v);
  Arg(long v);
  Arg(long long v);
  Arg(unsigned v) : Arg(static_cast<long long>(v)) {}
  Arg(unsigned long v) : Arg(static_cast<long long>(v)) {}
  Arg(unsigned long long v) : Arg(static_cast<long long>(v)) {}
  Arg(double v);
  // A Tcl list, one element per string (fonts, -filetypes entries, option lists).
  Arg(const std::vector<std::string>& list);
  Arg(const std::vector<Arg>& list);
  Arg(const Arg& other);
  Arg& operator=(const Arg& other);
  ~Arg();
  Tcl_Obj* obj() const { return obj_; }
  std::string str() const;

 private:
  Tcl_Obj* obj_;
};
using Args = std::vector<Arg>;

// Creates the interpreter and the main window "." on the calling thread, which becomes the GUI
// thread. The window's class is `class_name`. Later calls return at once. Throws TclError
// (no display, missing script library).
void init(const std::string& class_name = "Vestaloom");
bool initialized();
bool on_gui_thread();
Tcl_Interp* interp();

// Runs one command, each element one word; returns its result. Throws TclError.
std::string call(const Args& words);
// The same, "" where the command fails (a window gone meanwhile, say).
std::string quiet_call(const Args& words);
// The same, with the result read as a Tcl list.
std::vector<std::string> call_list(const Args& words);
// Splits a Tcl list value into its elements. Throws TclError on a malformed list.
std::vector<std::string> split_list(const std::string& list);

// A command procedure made from a C++ function, with a fresh unique name. It lives until the
// widget `owner` is destroyed. An exception becomes a Tcl error whose text is "Kind: message",
// which in an event callback reaches the background error report on stderr.
using Handler = std::function<void()>;
using ArgsHandler = std::function<std::string(const std::vector<std::string>& args)>;
std::string command(const std::string& owner, Handler fn);
std::string command_args(const std::string& owner, ArgsHandler fn);

// Binds `event` on `tag` (a widget path, a class or "all") to `fn`, replacing that tag's earlier
// binding of the event. `fields` are event substitutions such as "%b" or "%D", handed to `fn`
// in order. `fn` returns true to end the handling of the event ("break"). The handler lives until
// `owner` (default: `tag` itself) is destroyed.
using EventHandler = std::function<bool(const std::vector<std::string>& fields)>;
void bind(const std::string& tag, const std::string& event, EventHandler fn,
          const std::vector<std::string>& fields = {}, const std::string& owner = "");
void unbind(const std::string& tag, const std::string& event);

// Runs `fn` once when the widget `path` is destroyed (also when a parent's destruction takes it).
void on_destroy(const std::string& path, std::function<void()> fn);

// A fresh unique widget path below `parent` ("." for the main window).
std::string child_path(const std::string& parent, std::string_view hint = "w");
// Makes a widget: `type` (e.g. "frame", "ttk::label") at a fresh path below `parent`, with the
// options given as name/value words. Returns its path.
std::string make(const std::string& type, const std::string& parent, const Args& options = {});
void configure(const std::string& path, const Args& options);
std::string cget(const std::string& path, const std::string& option);
void pack(const std::string& path, const Args& options = {});
void grid(const std::string& path, const Args& options = {});
void destroy(const std::string& path);
bool exists(const std::string& path);
std::vector<std::string> children(const std::string& path);

// A global Tcl variable with a unique name, for -variable / -textvariable; unset when `owner`
// is destroyed.
std::string new_var(const std::string& owner, const std::string& initial = "");
std::string get_var(const std::string& name);
void set_var(const std::string& name, const std::string& value);

// Processes pending events, idle tasks included, without waiting ("update").
void update();
// Runs the event loop until no main window is left.
void main_loop();

// Writes a background-error report to stderr, the same form Tcl callbacks use.
void report_background_error(const std::string& text);

}  // namespace vestaloom::tk
