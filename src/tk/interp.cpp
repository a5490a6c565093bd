/*
 * Wraps one process-wide Tcl/Tk interpreter for C++ callers: words go in as Tcl objects, results
 * come back as standard UTF-8, and Tcl errors become TclError. init must succeed first; call and
 * the functions built on it throw until then. Callbacks run the other way: a C++ function sits
 * behind a generated Tcl command, command_proc runs it with converted arguments, and its
 * exceptions become Tcl errors. Commands and variables are tied to an owner widget through
 * on_destroy, so they go when it goes.
 */
#include "tk/interp.h"

#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

namespace vestaloom::tk {
namespace detail {
void open_posts(Tcl_ThreadId gui_thread);
}
namespace {

// Null until init has got through Tk_Init; the checks for a ready interpreter test this pointer.
Tcl_Interp* g_interp = nullptr;
std::thread::id g_gui_thread;
std::atomic<unsigned long long> g_counter{0};

std::string unique_name(std::string_view prefix) {
  // Commands, variables and widget paths share the counter, so a number is not used twice whatever
  // the prefix: ::vestaloom_cb1 may be followed by ::vestaloom_var2.
  return std::string(prefix) + std::to_string(++g_counter);
}

// Tcl keeps text in its own form of UTF-8 (NUL as C0 80, characters beyond U+FFFF as
// surrogate pairs); everything C++ sees is standard UTF-8, converted at the border.
Tcl_Encoding utf8_encoding() {
  static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
  return enc;
}

// Only a NUL or a character of four bytes (lead byte F0 or above) is written differently in Tcl's
// form, so other text skips the conversion.
bool needs_to_tcl(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0 || u >= 0xF0) return true;
  }
  return false;
}

// C0 starts Tcl's two-byte NUL and ED starts a surrogate half. ED also starts the ordinary
// characters U+D000 to U+D7FF, which take the slower path and come out unchanged.
bool needs_from_tcl(const char* p, int len) {
  for (int i = 0; i < len; ++i) {
    auto u = static_cast<unsigned char>(p[i]);
    if (u == 0xED || u == 0xC0) return true;
  }
  return false;
}

std::string from_tcl(const char* p, int len = -1) {
  if (len < 0) len = static_cast<int>(std::strlen(p));
  if (!g_interp || !needs_from_tcl(p, len)) return std::string(p, static_cast<std::size_t>(len));
  Tcl_DString ds;
  Tcl_UtfToExternalDString(utf8_encoding(), p, len, &ds);
  std::string out(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
  Tcl_DStringFree(&ds);
  return out;
}

std::string obj_text(Tcl_Obj* obj) {
  int len = 0;
  const char* p = Tcl_GetStringFromObj(obj, &len);
  return from_tcl(p, len);
}

std::string result_text() { return obj_text(Tcl_GetObjResult(g_interp)); }

void require_init() {
  if (!g_interp) throw TclError("the Tk interpreter is not initialised");
}

// The object comes back with no reference held: the caller must take one, as Arg does, or hand it
// to a Tcl function that does, such as a list append.
Tcl_Obj* new_string(std::string_view s) {
  if (!g_interp || !needs_to_tcl(s)) return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
  Tcl_DString ds;
  Tcl_ExternalToUtfDString(utf8_encoding(), s.data(), static_cast<int>(s.size()), &ds);
  Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
  Tcl_DStringFree(&ds);
  return obj;
}

void set_error_result(Tcl_Interp* ip, const std::string& text) {
  Tcl_SetObjResult(ip, new_string(text));
}

// Command procedures keep their function in a shared_ptr, so a command that destroys its own
// widget (and with it the command) finishes running on a live function.
struct CommandData {
  // command and command_args set fn, bind sets event_fn; command_proc tests event_fn first and
  // otherwise relies on fn being there.
  std::shared_ptr<ArgsHandler> fn;
  bool break_on_true = false;
  std::shared_ptr<EventHandler> event_fn;
};

// Exceptions stop in this function because they must not unwind through Tcl's C frames; Tcl gets
// TCL_ERROR with their text as the result. Word 0 is the command's own name, so handlers see the
// arguments from word 1 on.
int command_proc(ClientData cd, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  auto* data = static_cast<CommandData*>(cd);
  std::vector<std::string> args;
  args.reserve(objc > 0 ? objc - 1 : 0);
  for (int i = 1; i < objc; ++i) args.push_back(obj_text(objv[i]));
  try {
    if (data->event_fn) {
      // If the handler destroys the owner, data is deleted during the call, so nothing after the
      // call may read it.
      auto keep = data->event_fn;
      bool stop = (*keep)(args);
      Tcl_ResetResult(ip);
      // TCL_BREAK from a binding keeps Tk from running the scripts of the later binding tags for
      // this event.
      return stop ? TCL_BREAK : TCL_OK;
    }
    auto keep = data->fn;
    std::string out = (*keep)(args);
    Tcl_SetObjResult(ip, new_string(out));
    return TCL_OK;
  } catch (const std::exception& e) {
    set_error_result(ip, error_text(e));
  } catch (...) {
    set_error_result(ip, "RuntimeError: unknown exception");
  }
  return TCL_ERROR;
}

void delete_command_data(ClientData cd) { delete static_cast<CommandData*>(cd); }

// Destroy watchers: one Tk event handler per registration, freed when it has run.
struct DestroyWatch {
  std::function<void()> fn;
  Tk_Window win;
};

void destroy_event_proc(ClientData cd, XEvent* ev) {
  // The same mask also reports moves, resizes and mapping; the watch has to survive those and wait
  // for the destroy.
  if (ev->type != DestroyNotify) return;
  auto* w = static_cast<DestroyWatch*>(cd);
  // Removed before fn runs, so Tk holds no pointer to the watch by the time it is freed below.
  Tk_DeleteEventHandler(w->win, StructureNotifyMask, destroy_event_proc, cd);
  try {
    w->fn();
  } catch (const std::exception& e) {
    report_background_error(error_text(e));
  }
  delete w;
}

std::string register_command(const std::string& owner, CommandData* data) {
  require_init();
  std::string name = unique_name("::vestaloom_cb");
  // From here the command owns data: deleting the command frees it through delete_command_data, so
  // the failure path deletes only the command.
  Tcl_CreateObjCommand(g_interp, name.c_str(), command_proc, data, delete_command_data);
  try {
    // Throws when owner names no window, which would leave the command with nothing to end its
    // life.
    on_destroy(owner, [name] { Tcl_DeleteCommand(g_interp, name.c_str()); });
  } catch (...) {
    Tcl_DeleteCommand(g_interp, name.c_str());
    throw;
  }
  return name;
}

// Background errors (a failed callback, binding or timer script) go to stderr, never a dialog.
int bgerror_proc(ClientData, Tcl_Interp* ip, int objc, Tcl_Obj* const objv[]) {
  std::string text = objc > 1 ? obj_text(objv[1]) : "unknown error";
  if (objc > 2) {
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* info = nullptr;
    // The stack trace already contains the message, so it replaces it. info is borrowed from the
    // dictionary and must not be released here.
    if (Tcl_DictObjGet(ip, objv[2], key, &info) == TCL_OK && info) text = obj_text(info);
    Tcl_DecrRefCount(key);
  }
  report_background_error(text);
  Tcl_ResetResult(ip);
  return TCL_OK;
}

}  // namespace

// --- Arg -------------------------------------------------------------------

Arg::Arg(std::string_view s) : obj_(new_string(s)) { Tcl_IncrRefCount(obj_); }
Arg::Arg(int v) : obj_(Tcl_NewIntObj(v)) { Tcl_IncrRefCount(obj_); }
Arg::Arg(long v) : obj_(Tcl_NewLongObj(v)) { Tcl_IncrRefCount(obj_); }
Arg::Arg(long long v) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))) { Tcl_IncrRefCount(obj_); }
Arg::Arg(double v) : obj_(Tcl_NewDoubleObj(v)) { Tcl_IncrRefCount(obj_); }
Arg::Arg(const std::vector<std::string>& list) : obj_(Tcl_NewListObj(0, nullptr)) {
  Tcl_IncrRefCount(obj_);
  // The list takes the only reference to each new element, so the elements are freed with it.
  for (const auto& s : list) Tcl_ListObjAppendElement(nullptr, obj_, new_string(s));
}
Arg::Arg(const std::vector<Arg>& list) : obj_(Tcl_NewListObj(0, nullptr)) {
  Tcl_IncrRefCount(obj_);
  // Appended as objects, not as text, so an Arg holding a list stays one nested element and
  // numbers keep their type.
  for (const auto& a : list) Tcl_ListObjAppendElement(nullptr, obj_, a.obj());
}
Arg::Arg(const Arg& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Arg& Arg::operator=(const Arg& other) {
  // Taking the new reference first keeps self-assignment from freeing the object between the two
  // steps.
  Tcl_IncrRefCount(other.obj_);
  Tcl_DecrRefCount(obj_);
  obj_ = other.obj_;
  return *this;
}
Arg::~Arg() { Tcl_DecrRefCount(obj_); }
std::string Arg::str() const {
  return obj_text(obj_);
}

// --- interpreter -----------------------------------------------------------

void init(const std::string& class_name) {
  if (g_interp) return;
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* ip = Tcl_CreateInterp();
  auto fail = [&](const std::string& what) {
    // Copied before the interpreter is deleted, since the result text belongs to it.
    std::string msg = what + ": " + Tcl_GetStringResult(ip);
    Tcl_DeleteInterp(ip);
    throw TclError(msg);
  };
  if (Tcl_Init(ip) != TCL_OK) fail("Tcl_Init failed");
  // Tk names the main window and its class after argv0; "vestaloom" gives class "Vestaloom".
  std::string app_name = class_name;
  if (!app_name.empty()) app_name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(app_name[0])));
  // Tk_Init reads these variables, so they have to be in place before it runs.
  Tcl_SetVar2Ex(ip, "argv0", nullptr, Tcl_NewStringObj(app_name.c_str(), -1), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(ip, "argv", nullptr, Tcl_NewListObj(0, nullptr), TCL_GLOBAL_ONLY);
  Tcl_SetVar2Ex(ip, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
  if (Tk_Init(ip) != TCL_OK) fail("Tk_Init failed");
  // Set only after both inits have succeeded, so a failed init leaves initialized() false; the
  // calls below already need it.
  g_interp = ip;
  g_gui_thread = std::this_thread::get_id();
  detail::open_posts(Tcl_GetCurrentThread());
  Tcl_CreateObjCommand(ip, "::vestaloom_bgerror", bgerror_proc, nullptr, nullptr);
  call({"interp", "bgerror", "", "::vestaloom_bgerror"});
  std::string cls = call({"winfo", "class", "."});
  if (cls != class_name) {
    // argv0 with an unusual first letter: set the class directly on the main window.
    Tk_SetClass(Tk_MainWindow(ip), Tk_GetUid(class_name.c_str()));
  }
}

bool initialized() { return g_interp != nullptr; }
bool on_gui_thread() { return g_interp && std::this_thread::get_id() == g_gui_thread; }
Tcl_Interp* interp() { return g_interp; }

std::string call(const Args& words) {
  require_init();
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.obj());
  // Each word is passed as a finished object and is not parsed again: a label such as "[exit] $x"
  // reaches the command literally, with no quoting by the caller. The Args hold the references
  // while the command runs.
  int rc = Tcl_EvalObjv(g_interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
  if (rc != TCL_OK) throw TclError(result_text());
  return result_text();
}

// An empty return can mean a failure, an interpreter not yet initialised or a truly empty result;
// use call where the difference matters.
std::string quiet_call(const Args& words) {
  try {
    return call(words);
  } catch (const TclError&) {
    return "";
  }
}

std::vector<std::string> call_list(const Args& words) { return split_list(call(words)); }

std::vector<std::string> split_list(const std::string& list) {
  require_init();
  Tcl_Obj* obj = new_string(list);
  Tcl_IncrRefCount(obj);
  int n = 0;
  Tcl_Obj** elems = nullptr;
  // Fails on text that is not a well-formed list, such as one with an unmatched brace. The
  // elements belong to obj, so they are copied out before it is released.
  if (Tcl_ListObjGetElements(g_interp, obj, &n, &elems) != TCL_OK) {
    Tcl_DecrRefCount(obj);
    throw TclError(result_text());
  }
  std::vector<std::string> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(obj_text(elems[i]));
  Tcl_DecrRefCount(obj);
  return out;
}

std::string command(const std::string& owner, Handler fn) {
  auto data = new CommandData;
  // Wrapped so that both kinds share command_proc: arguments Tk appends are dropped and the Tcl
  // result is empty.
  data->fn = std::make_shared<ArgsHandler>([fn = std::move(fn)](const std::vector<std::string>&) {
    fn();
    return std::string();
  });
  return register_command(owner, data);
}

std::string command_args(const std::string& owner, ArgsHandler fn) {
  auto data = new CommandData;
  data->fn = std::make_shared<ArgsHandler>(std::move(fn));
  return register_command(owner, data);
}

void bind(const std::string& tag, const std::string& event, EventHandler fn,
          const std::vector<std::string>& fields, const std::string& owner) {
  // The script is our own command name and fixed %-substitutions, nothing from outside.
  std::string script;
  for (const auto& f : fields) {
    // Exactly a percent sign and one letter: "%x" passes, "%%" and "%xy" do not. Checked before
    // the command is registered, so a rejected field leaves no command behind.
    if (f.size() != 2 || f[0] != '%' || !std::isalpha(static_cast<unsigned char>(f[1])))
      throw ValueError("not an event field: " + f);
  }
  auto data = new CommandData;
  data->event_fn = std::make_shared<EventHandler>(std::move(fn));
  // The owner must be a window. A tag that is not a window path, such as "all", therefore needs an
  // explicit owner. With fields %x and %y the script becomes like "::vestaloom_cb7 %x %y", and the
  // handler gets the values in that order.
  script = register_command(owner.empty() ? tag : owner, data);
  for (const auto& f : fields) script += " " + f;
  call({"bind", tag, event, script});
}

// An empty script removes the binding; the command behind it stays until its owner is destroyed.
void unbind(const std::string& tag, const std::string& event) { call({"bind", tag, event, ""}); }

void on_destroy(const std::string& path, std::function<void()> fn) {
  require_init();
  Tk_Window win = Tk_NameToWindow(g_interp, path.c_str(), Tk_MainWindow(g_interp));
  if (!win) throw TclError(result_text());
  // Each registration has its own watch, so one window can carry many; destroy_event_proc frees it
  // after its single run.
  auto* w = new DestroyWatch{std::move(fn), win};
  Tk_CreateEventHandler(win, StructureNotifyMask, destroy_event_proc, w);
}

std::string child_path(const std::string& parent, std::string_view hint) {
  // The main window's path is already a dot, so it is dropped to avoid "..button1": under "." the
  // result is ".button1", under ".f1" it is ".f1.button2".
  std::string base = parent == "." ? "" : parent;
  return base + "." + unique_name(hint);
}

std::string make(const std::string& type, const std::string& parent, const Args& options) {
  std::string hint;
  // Keeps letters only, so "ttk::button" gives a name like ".ttkbutton5"; a type without letters
  // falls back to "w".
  for (char c : type) {
    if (std::isalpha(static_cast<unsigned char>(c))) hint += c;
  }
  std::string path = child_path(parent, hint.empty() ? "w" : hint);
  Args words{type, path};
  words.insert(words.end(), options.begin(), options.end());
  call(words);
  return path;
}

void configure(const std::string& path, const Args& options) {
  Args words{path, "configure"};
  words.insert(words.end(), options.begin(), options.end());
  call(words);
}

std::string cget(const std::string& path, const std::string& option) {
  return call({path, "cget", option});
}

void pack(const std::string& path, const Args& options) {
  Args words{"pack", path};
  words.insert(words.end(), options.begin(), options.end());
  call(words);
}

void grid(const std::string& path, const Args& options) {
  Args words{"grid", path};
  words.insert(words.end(), options.begin(), options.end());
  call(words);
}

void destroy(const std::string& path) { call({"destroy", path}); }

bool exists(const std::string& path) { return call({"winfo", "exists", path}) == "1"; }

std::vector<std::string> children(const std::string& path) {
  return call_list({"winfo", "children", path});
}

std::string new_var(const std::string& owner, const std::string& initial) {
  require_init();
  std::string name = unique_name("::vestaloom_var");
  set_var(name, initial);
  // The variable ends with its owner, so a widget that uses it should not outlive that owner.
  on_destroy(owner, [name] { Tcl_UnsetVar2(g_interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY); });
  return name;
}

std::string get_var(const std::string& name) {
  require_init();
  // The flag makes Tcl leave the reason in the result, which the exception below reads.
  Tcl_Obj* v = Tcl_GetVar2Ex(g_interp, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!v) throw TclError(result_text());
  return obj_text(v);
}

void set_var(const std::string& name, const std::string& value) {
  require_init();
  if (!Tcl_SetVar2Ex(g_interp, name.c_str(), nullptr, new_string(value), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw TclError(result_text());
}

void update() {
  require_init();
  // Runs until nothing is ready, including events queued by the handlers it runs. Callbacks can
  // therefore run inside the caller, which must expect its widgets to have changed or gone.
  while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
  }
}

void main_loop() {
  require_init();
  // Returns once no main window is left.
  Tk_MainLoop();
}

void report_background_error(const std::string& text) {
  std::string out = "Exception in Tk callback\n" + text + "\n";
  // Written in one piece, without the interpreter, so it also works before init.
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vestaloom::tk
