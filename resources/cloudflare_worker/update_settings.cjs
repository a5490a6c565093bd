// Writes the Worker's address and secret into Vestaloom's settings file, keeping every other
// key and its order. Usage: node update_settings.cjs <config.json> <worker url>, with the
// secret on standard input so it never appears in a command line or on screen.
// node update_settings.cjs --check <config.json> only checks that the file can be read and
// written: the set-up runs it before it gives the Worker a new secret, so the Worker never
// holds a secret that the settings file could not take.
// The file is replaced in one step (temporary file in the same folder, then rename), so the
// program never reads half a file. A file that exists but isn't a JSON object is left alone.
"use strict";
const fs = require("fs");
const path = require("path");
const crypto = require("crypto");

function fail(message) {
  process.stderr.write(`ERROR: ${message}\n`);
  process.exit(1);
}

function readSettings(file) {
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (err) {
    if (err.code === "ENOENT") return {};
    fail(`cannot read ${file}: ${err.message}`);
  }
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    fail(
      `${file} is not valid JSON, so it was left unchanged. Correct it by hand, or open Vestaloom's ` +
        "Settings and click Save Settings (that writes the file anew from its newest readable backup " +
        "or the defaults), then run this set-up again.",
    );
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    fail(`${file} does not hold a settings object, so it was left unchanged.`);
  }
  return value;
}

function temporaryBeside(file) {
  const dir = path.dirname(file);
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  return path.join(dir, `.config.${process.pid}.${crypto.randomBytes(6).toString("hex")}.tmp`);
}

// Everything the write below needs, without changing the file: the folder, a temporary file
// in it and, on Windows (where a read-only file can't be replaced), the file's own write right.
function checkWritable(file) {
  try {
    const tmp = temporaryBeside(file);
    fs.closeSync(fs.openSync(tmp, "wx", 0o600));
    fs.rmSync(tmp, { force: true });
    if (process.platform === "win32" && fs.existsSync(file)) fs.accessSync(file, fs.constants.W_OK);
  } catch (err) {
    fail(`cannot write ${file}: ${err.message}`);
  }
}

function writeAtomically(file, text) {
  const tmp = temporaryBeside(file);
  // 0600: the file holds API keys and now the Worker secret.
  const fd = fs.openSync(tmp, "wx", 0o600);
  try {
    fs.writeSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  try {
    fs.renameSync(tmp, file);
  } catch (err) {
    fs.rmSync(tmp, { force: true });
    throw err;
  }
}

function main() {
  if (process.argv[2] === "--check") {
    const file = process.argv[3];
    if (!file) fail("usage: node update_settings.cjs --check <config.json>");
    readSettings(file);
    checkWritable(file);
    return;
  }
  const [file, url] = process.argv.slice(2);
  if (!file || !url) fail("usage: node update_settings.cjs <config.json> <worker url>");
  if (!/^https:\/\/[^\s/]+/.test(url)) fail(`not a Worker address: ${url}`);
  const secret = fs.readFileSync(0, "utf8").trim();
  if (!secret) fail("no secret given on standard input");

  const settings = readSettings(file);
  settings.cloudflare_worker_url = url;
  settings.cloudflare_worker_secret = secret;
  writeAtomically(file, JSON.stringify(settings, null, 2));
}

main();
