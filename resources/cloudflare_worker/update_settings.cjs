// Writes the Worker's address and secret into Vestaloom's settings file, keeping every other
// key and its order. Usage: node update_settings.cjs <config.json> <worker url>, with the
// secret on standard input so it never appears in a command line or on screen.
// node update_settings.cjs --check <config.json> only checks that the file can be read and
// written, by the program's own rules for a save (a regular file the user may write and the
// system lets a rename replace), and that the disk takes a file as large as the one a write
// would make: the set-up runs it before it deploys and gives the Worker a new secret, so the
// Worker never holds a secret that the settings file could not take.
// The file is replaced in one step (temporary file in the same folder, then rename), so the
// program never reads half a file; a settings file kept as a link stays one. A file that
// exists but isn't a JSON object is left alone.
"use strict";
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");

function fail(message) {
  process.stderr.write(`ERROR: ${message}\n`);
  process.exit(1);
}

// The settings file is read and written the way the program reads and writes it (Python's
// json): numbers keep their exact text (integers beyond 2^53, 1e400, NaN, Infinity), a repeated
// key keeps its first place and its last value, and a lone surrogate escape survives. JSON.parse
// would round big integers and refuse NaN, so a hand-edited file would lose what the user typed.
const MAX_DEPTH = 1000;

class RawNumber {
  constructor(text) {
    this.text = text;
  }
}

function parseJson(text) {
  let i = 0;
  const error = (what) => {
    throw new SyntaxError(`${what} at character ${i}`);
  };
  const skipSpace = () => {
    while (i < text.length && " \t\n\r".includes(text[i])) i++;
  };
  const literal = (word, value) => {
    if (text.startsWith(word, i)) {
      i += word.length;
      return value;
    }
    return undefined;
  };
  const parseString = () => {
    i++; // the opening quote
    let out = "";
    for (;;) {
      if (i >= text.length) error("Unterminated string");
      const c = text[i++];
      if (c === '"') return out;
      if (c < " ") error("Invalid control character");
      if (c !== "\\") {
        out += c;
        continue;
      }
      const e = text[i++];
      const simple = { '"': '"', "\\": "\\", "/": "/", b: "\b", f: "\f", n: "\n", r: "\r", t: "\t" };
      if (e in simple) out += simple[e];
      else if (e === "u" && /^[0-9a-fA-F]{4}$/.test(text.slice(i, i + 4))) {
        out += String.fromCharCode(parseInt(text.slice(i, i + 4), 16));
        i += 4;
      } else error("Invalid escape");
    }
  };
  const parseValue = (depth) => {
    if (depth > MAX_DEPTH) error("Too deeply nested");
    skipSpace();
    const c = text[i];
    if (c === "{") {
      i++;
      const entries = new Map();
      skipSpace();
      if (text[i] === "}") {
        i++;
        return entries;
      }
      for (;;) {
        skipSpace();
        if (text[i] !== '"') error("Expecting property name");
        const key = parseString();
        skipSpace();
        if (text[i++] !== ":") error("Expecting ':'");
        entries.set(key, parseValue(depth + 1));
        skipSpace();
        const sep = text[i++];
        if (sep === "}") return entries;
        if (sep !== ",") error("Expecting ',' or '}'");
      }
    }
    if (c === "[") {
      i++;
      const items = [];
      skipSpace();
      if (text[i] === "]") {
        i++;
        return items;
      }
      for (;;) {
        items.push(parseValue(depth + 1));
        skipSpace();
        const sep = text[i++];
        if (sep === "]") return items;
        if (sep !== ",") error("Expecting ',' or ']'");
      }
    }
    if (c === '"') return parseString();
    for (const [word, value] of [["true", true], ["false", false], ["null", null]]) {
      const v = literal(word, value);
      if (v !== undefined) return v;
    }
    const number = /^(?:-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][-+]?[0-9]+)?|NaN|-?Infinity)/.exec(text.slice(i, i + 4096));
    if (!number) error("Expecting value");
    i += number[0].length;
    return new RawNumber(number[0]);
  };
  const value = parseValue(0);
  skipSpace();
  if (i !== text.length) error("Extra data");
  return value;
}

// As Python's json.dump(indent=2, ensure_ascii=False) writes it; strings as JSON.stringify
// escapes them (the same escapes, and a lone surrogate as its \u escape).
function writeJson(value, indent = "") {
  const inner = indent + "  ";
  if (value instanceof RawNumber) return value.text;
  if (value instanceof Map) {
    if (value.size === 0) return "{}";
    const parts = [...value].map(([k, v]) => `${inner}${JSON.stringify(k)}: ${writeJson(v, inner)}`);
    return `{\n${parts.join(",\n")}\n${indent}}`;
  }
  if (Array.isArray(value)) {
    if (value.length === 0) return "[]";
    return `[\n${value.map((v) => inner + writeJson(v, inner)).join(",\n")}\n${indent}]`;
  }
  return JSON.stringify(value);
}

// Reads the settings file found by openSettings: never through a link put there since, and
// never waiting on a FIFO put there since (that reads as empty, which is not JSON).
function readSettings(file, target) {
  let bytes;
  try {
    const flags = fs.constants.O_RDONLY | (fs.constants.O_NOFOLLOW ?? 0) | (fs.constants.O_NONBLOCK ?? 0);
    const fd = fs.openSync(target, flags);
    try {
      bytes = fs.readFileSync(fd);
    } finally {
      fs.closeSync(fd);
    }
  } catch (err) {
    if (err.code === "ENOENT") return new Map();
    fail(`cannot read ${file}: ${err.message}`);
  }
  let value;
  try {
    const text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: false }).decode(bytes);
    value = parseJson(text);
  } catch {
    fail(
      `${file} is not valid JSON, so it was left unchanged. Correct it by hand, or open Vestaloom's ` +
        "Settings and click Save Settings (that writes the file anew from its newest readable backup " +
        "or the defaults), then run this set-up again.",
    );
  }
  if (!(value instanceof Map)) {
    fail(`${file} does not hold a settings object, so it was left unchanged.`);
  }
  return value;
}

// A settings file kept as a link (a dotfiles folder) stays one: the file at the end of its
// links gets the new settings. A link is followed only as Linux's guard for shared folders
// (fs.protected_symlinks) would follow it, whatever the machine's setting: in a sticky folder
// writable by everyone, such as /tmp, only a link of this user's or of the folder's owner.
// Another account's link there must not steer the secret into a file of this user's.
const MAX_LINKS = 40;
const STICKY = 0o1000;

function systemError(code, text, file) {
  const err = new Error(`${code}: ${text}, open '${file}'`);
  err.code = code;
  return err;
}

function mayFollow(link, linkStat) {
  if (process.platform === "win32" || linkStat.uid === process.geteuid()) return true;
  const folder = fs.statSync(path.dirname(link));
  const shared = STICKY | 0o002; // sticky, and writable by everyone
  return (folder.mode & shared) !== shared || folder.uid === linkStat.uid;
}

// The file a write to `file` replaces, which need not exist yet. A relative link is taken from
// the link's own folder, joined as text so that a ".." after a linked folder means what it
// means to the system.
function endOfLinks(file) {
  let at = file;
  for (let followed = 0; ; followed++) {
    let st;
    try {
      st = fs.lstatSync(at);
    } catch {
      return at; // nothing there yet, or a folder on the way is missing: the write says which
    }
    if (!st.isSymbolicLink()) return at;
    if (followed === MAX_LINKS) throw systemError("ELOOP", "too many symbolic links encountered", file);
    if (!mayFollow(at, st)) throw systemError("EACCES", "permission denied", file);
    const to = fs.readlinkSync(at);
    at = path.isAbsolute(to) ? to : path.dirname(at) + path.sep + to;
  }
}

// What a file that is not a regular file is, from its lstat.
function kindOf(st) {
  if (st.isFIFO()) return "a FIFO";
  if (st.isSocket()) return "a socket";
  if (st.isCharacterDevice()) return "a character device";
  if (st.isBlockDevice()) return "a block device";
  if (st.isDirectory()) return "a folder";
  if (st.isSymbolicLink()) return "a symbolic link";
  return "a special file";
}

// The rename that ends a save replaces the file; in a sticky folder (/tmp, a shared folder) the
// system lets only the file's owner, the folder's owner or root do that (EPERM), whatever the
// file's own mode says.
function mayReplace(target, st) {
  if (process.platform === "win32") return true;
  const euid = process.geteuid();
  if (euid === 0 || st.uid === euid) return true;
  const folder = fs.statSync(path.dirname(target));
  return (folder.mode & STICKY) === 0 || folder.uid === euid;
}

// The program's rules for the file a save replaces: only a regular file, seen without opening
// it (reading a FIFO would wait for good, and a rename over a socket or a device node would take
// it away), only one the user may write, though the folder would let a rename replace it
// (root may), and only one the rename may replace. The links are resolved here once: the read,
// the checks and the write all take the file found now, so a link changed meanwhile cannot move
// the settings into another file.
// Returns that file and its settings (none for a file not made yet).
function openSettings(file) {
  let target;
  try {
    target = endOfLinks(file);
  } catch (err) {
    fail(`cannot read ${file}: ${err.message}`);
  }
  let st;
  try {
    st = fs.lstatSync(target);
  } catch (err) {
    if (err.code === "ENOENT") return { target, settings: new Map() };
    fail(`cannot read ${file}: ${err.message}`);
  }
  const named = target === file ? file : `${file} (a link to ${target})`;
  if (!st.isFile()) fail(`${named} is ${kindOf(st)}, not a regular file, so it was left unchanged.`);
  if (!mayReplace(target, st)) {
    fail(
      `${named} is another account's file in a shared folder, where only its owner may replace it, ` +
        "so it was left unchanged.",
    );
  }
  try {
    // The real user's right: Node has no test for the effective user's, and the set-up never
    // runs set-uid, so the two are one.
    fs.accessSync(target, fs.constants.W_OK);
  } catch (err) {
    fail(`cannot write ${file}: ${err.message}`);
  }
  return { target, settings: readSettings(file, target) };
}

// The settings folder is made when missing (a set-up before the program's first start); a
// link's target folder never is.
function makeSettingsFolder(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
}

// Named as the program names its own temporaries (".vestaloom-" + 8 letters or digits +
// ".tmp"), so that its start-up sweep removes one a killed write left in the settings folder:
// it holds the keys and the secret.
const NAME_LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

function temporaryBeside(target) {
  const letters = [...crypto.randomBytes(8)].map((b) => NAME_LETTERS[b % NAME_LETTERS.length]).join("");
  return `${path.dirname(target)}${path.sep}.vestaloom-${letters}.tmp`;
}

// The most the program reads of its settings file: settings larger than that are refused before
// a temporary is made, in the program's words, as its own save refuses them, for its next start
// would not read the file.
const READ_LIMIT = 16 * 1024 * 1024;

// A size as the program's messages give it: "512 bytes", "16 MB", "16.1 MB" (tenths rounded up).
function sizeText(bytes) {
  const units = ["KB", "MB", "GB", "TB"];
  if (bytes < 1024) return `${bytes} bytes`;
  let unit = 1024;
  let u = 0;
  while (u + 1 < units.length && bytes >= unit * 1024) {
    unit *= 1024;
    u++;
  }
  return `${Math.ceil((bytes * 10) / unit) / 10} ${units[u]}`;
}

function refuseUnreadable(bytes) {
  if (bytes.length > READ_LIMIT) {
    throw new Error(`Is too large to read (${sizeText(bytes.length)}; at most ${sizeText(READ_LIMIT)})`);
  }
}

// Writes text into a new temporary beside target and syncs it; 0600, as the file holds API keys
// and the Worker secret. Returns its name; a failed write removes it.
function writeTemporary(target, text) {
  const bytes = Buffer.from(text, "utf8");
  refuseUnreadable(bytes);
  let tmp, fd;
  // Exclusive creation never reuses a file; a name taken already just draws another.
  for (let attempt = 0; fd === undefined; attempt++) {
    tmp = temporaryBeside(target);
    try {
      fd = fs.openSync(tmp, "wx", 0o600);
    } catch (err) {
      if (err.code !== "EEXIST" || attempt === 99) throw err;
    }
  }
  try {
    try {
      // writeSync may take only part of the bytes (a full disk, a file size limit): the rest
      // follows, or the short write's error ends the save before the settings are replaced.
      for (let done = 0; done < bytes.length; ) done += fs.writeSync(fd, bytes, done, bytes.length - done);
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
  } catch (err) {
    // The temporary holds the keys and the secret: it never outlives a failed save.
    fs.rmSync(tmp, { force: true });
    throw err;
  }
  return tmp;
}

// The settings with the Worker's address and secret set.
function withWorker(settings, url, secret) {
  settings.set("cloudflare_worker_url", url);
  settings.set("cloudflare_worker_secret", secret);
  return writeJson(settings);
}

// The longest values the set-up writes: a workers.dev address (a host name is at most 253
// characters) and a secret of 32 random bytes in hex.
const LONGEST_URL = `https://${"x".repeat(253)}`;
const LONGEST_SECRET = "0".repeat(64);

// What the write below needs besides the checks of openSettings, without changing the file: the
// folder, and room beside the file the links name for a temporary as large as the settings a
// write would make (written and synced, so a full disk says so now), which is then removed.
function checkWritable(file, target, settings) {
  try {
    makeSettingsFolder(file);
    fs.rmSync(writeTemporary(target, withWorker(settings, LONGEST_URL, LONGEST_SECRET)), { force: true });
  } catch (err) {
    fail(`cannot write ${file}: ${err.message}`);
  }
}

function writeAtomically(file, target, text) {
  makeSettingsFolder(file);
  const tmp = writeTemporary(target, text);
  try {
    fs.renameSync(tmp, target);
  } catch (err) {
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

// Ctrl-C, Ctrl-\, a kill or a closed terminal must not end Node while a temporary holding the
// keys and the secret is on disk, as Node's default for those signals would, before any clean-up.
// While a temporary exists they are held: the writes are synchronous, so a held signal is taken
// only once the temporary is renamed into place or removed, and the process then ends by that
// signal, so the shell sees the step stopped (bash goes on after a step that just exited).
// The terminal's stop keys (SIGTSTP and the like) only pause the process, with the file kept.
const ENDING_SIGNALS = ["SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP"];

async function withSignalsHeld(step) {
  let held = null;
  const hold = (signal) => {
    held ??= signal;
  };
  for (const signal of ENDING_SIGNALS) process.on(signal, hold);
  step();
  // Node hands a signal to its listeners only on a turn of its event loop, which the step never
  // gave it; a listener removed before that turn would lose the signal.
  await new Promise(setImmediate);
  for (const signal of ENDING_SIGNALS) process.removeListener(signal, hold);
  if (held) process.kill(process.pid, held);
}

async function main() {
  if (process.argv[2] === "--check") {
    const file = process.argv[3];
    if (!file) fail("usage: node update_settings.cjs --check <config.json>");
    const { target, settings } = openSettings(file);
    await withSignalsHeld(() => checkWritable(file, target, settings));
    return;
  }
  const [file, url] = process.argv.slice(2);
  if (!file || !url) fail("usage: node update_settings.cjs <config.json> <worker url>");
  if (!/^https:\/\/[^\s/]+/.test(url)) fail(`not a Worker address: ${url}`);
  const secret = fs.readFileSync(0, "utf8").trim();
  if (!secret) fail("no secret given on standard input");

  const { target, settings } = openSettings(file);
  await withSignalsHeld(() => {
    try {
      writeAtomically(file, target, withWorker(settings, url, secret));
    } catch (err) {
      fail(`cannot write ${file}: ${err.message}`);
    }
  });
}

main();
