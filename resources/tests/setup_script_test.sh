#!/usr/bin/env bash
# Runs the Worker set-up script against a fake npx/wrangler on PATH and a temporary HOME, and
# checks what it leaves in config.json. Usage: setup_script_test.sh <cloudflare_worker folder>
set -euo pipefail

bundle_src="$1"

# The script itself refuses a Node.js older than its Wrangler needs (Debian 12 ships 18):
# report a skip rather than a failure there.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=3)?0:1)'; then
  echo "skipped: Node.js $(node --version) is older than the 20.3 the set-up script needs"
  exit 77
fi
tmp="$(mktemp -d)"
mounted=""  # a small disk of section 13, taken away before the folder
trap '[ -z "$mounted" ] || umount "$mounted"; rm -rf "$tmp"' EXIT
cp -R "$bundle_src" "$tmp/bundle"
mkdir -p "$tmp/bin" "$tmp/home/.vestaloom" "$tmp/tmpdir"
ulimit -c 0  # the steps a test ends with SIGQUIT leave no core files

# A step still running, for a test to end with a signal: once running it writes its process id
# into $FAKE_HELD, then waits (for good, as far as any test goes).
cat > "$tmp/hold.cjs" <<'JS'
const fs = require("fs");
fs.writeFileSync(process.env.FAKE_HELD + ".new", String(process.pid));
fs.renameSync(process.env.FAKE_HELD + ".new", process.env.FAKE_HELD);
setTimeout(() => {}, 60000);
JS

# The fake answers the few Wrangler commands the script uses and records each call. The login
# it has cached is the file $FAKE_LOGIN. FAKE_HOLD names a command that runs until a signal ends
# it, FAKE_FAIL one that fails; FAKE_LOGOUT_KEEPS makes the log-out leave the login (an API
# token in the environment).
cat > "$tmp/bin/npx" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >> "$FAKE_LOG"
[ "$1" = "--yes" ] || { echo "npx called without --yes" >&2; exit 9; }
shift 2
[ "${FAKE_HOLD:-}" != "$1" ] || exec "$REAL_NODE" "$FAKE_HOLD_JS"
[ "${FAKE_FAIL:-}" != "$1" ] || { echo "X [ERROR] $1: fetch failed" >&2; exit 1; }
case "$1" in
  whoami) if [ -e "$FAKE_LOGIN" ]; then echo "You are logged in with an OAuth Token."; else echo "You are not authenticated. Please run \`wrangler login\`."; fi ;;
  login) touch "$FAKE_LOGIN"; echo "login ok" ;;
  logout)
    if [ -n "${FAKE_LOGOUT_KEEPS:-}" ]; then echo "You are logged in with an API Token. Unset CLOUDFLARE_API_TOKEN to log out."
    else rm -f "$FAKE_LOGIN"; echo "logout ok"; fi ;;
  deploy)
    if [ -n "${FAKE_DEPLOY_STARTED:-}" ]; then  # says it began, then waits for the test's word
      touch "$FAKE_DEPLOY_STARTED"
      for _ in $(seq 400); do [ -e "$FAKE_DEPLOY_GO" ] && break; sleep 0.05; done
    fi
    echo "Uploaded vestaloom-images"; [ -n "${FAKE_NO_URL:-}" ] || echo "  ${FAKE_URL}"; echo "Current Version ID: 1234" ;;
  secret) [ "$2 $3" = "put AUTH_TOKEN" ] || exit 8; cat > "$FAKE_SECRET"; echo "Success! Uploaded secret AUTH_TOKEN" ;;
  *) echo "unexpected wrangler command: $*" >&2; exit 7 ;;
esac
FAKE
chmod +x "$tmp/bin/npx"

export HOME="$tmp/home" FAKE_LOG="$tmp/npx.log" FAKE_SECRET="$tmp/secret_put"
export FAKE_URL="https://vestaloom-images.ann-lee.workers.dev"
export FAKE_LOGIN="$tmp/logged_in" FAKE_HELD="$tmp/held" FAKE_HOLD_JS="$tmp/hold.cjs"
export REAL_NODE="$(command -v node)" TMPDIR="$tmp/tmpdir"
export PATH="$tmp/bin:$(dirname "$REAL_NODE"):/usr/bin:/bin"
touch "$FAKE_LOGIN"
config="$HOME/.vestaloom/config.json"
failures=0

check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then echo "ok - $what"; else echo "FAIL - $what"; failures=$((failures + 1)); fi
}

run_setup() { : > "$FAKE_LOG"; bash "$tmp/bundle/setup_ai_images.sh" "$@" > "$tmp/out" 2>&1; }

# Compares config.json with the expected object, key order included, and the secret with what
# Wrangler was given.
config_is() {
  node -e '
    const fs = require("fs");
    const [file, expected, secretFile] = process.argv.slice(1);
    const got = JSON.parse(fs.readFileSync(file, "utf8"));
    const want = JSON.parse(expected);
    want.cloudflare_worker_secret = fs.readFileSync(secretFile, "utf8");
    if (!/^[0-9a-f]{64}$/.test(want.cloudflare_worker_secret)) { console.error("weak secret"); process.exit(1); }
    if (JSON.stringify(got) !== JSON.stringify(want)) { console.error(JSON.stringify(got), "\n!=\n", JSON.stringify(want)); process.exit(1); }
  ' "$config" "$1" "$FAKE_SECRET"
}

# 1. An existing settings file: the two keys are written, every other key kept in its place.
cat > "$config" <<'JSON'
{
  "gemini_api_key": "AIza-keep",
  "cloudflare_worker_url": "https://old.example.workers.dev",
  "extra_workers": [{"url": "https://w2.example", "secret": "s2"}],
  "watermark_text": "Café ✓",
  "pin_width": 1000,
  "cloudflare_worker_secret": "old-secret",
  "my_own_key": {"nested": [1, 2, null]}
}
JSON
chmod 644 "$config"
check "first-time set-up succeeds" run_setup
check "keeps every other key and its order" config_is '{
  "gemini_api_key": "AIza-keep",
  "cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev",
  "extra_workers": [{"url": "https://w2.example", "secret": "s2"}],
  "watermark_text": "Café ✓",
  "pin_width": 1000,
  "cloudflare_worker_secret": "",
  "my_own_key": {"nested": [1, 2, null]}}'
check "writes indented UTF-8 as the program does" grep -q '^  "watermark_text": "Café ✓",$' "$config"
check "settings file is private" test "$(stat -c %a "$config")" = 600
check "no temporary file left beside it" test "$(ls -A "$HOME/.vestaloom")" = config.json
first_secret="$(cat "$FAKE_SECRET")"
check "secret never shown" bash -c '! grep -qF "$1" "$2"' _ "$first_secret" "$tmp/out"
check "secret never on a command line" bash -c '! grep -qF "$1" "$2"' _ "$first_secret" "$FAKE_LOG"
check "wrangler pinned to an exact version" bash -c '! grep -vqE "^--yes wrangler@[0-9]+\.[0-9]+\.[0-9]+ " "$1"' _ "$FAKE_LOG"
check "no logout or login when already logged in" bash -c '! grep -qE " (logout|login)$" "$1"' _ "$FAKE_LOG"

# 2. Account switch: logs out first, logs in again, and stores a new secret.
check "account switch succeeds" run_setup --switch-account
check "logs out before anything else" test "$(head -n 1 "$FAKE_LOG" | awk '{print $3}')" = logout
check "logs in when not authenticated" grep -qE " login$" "$FAKE_LOG"
check "new secret each run" test "$(cat "$FAKE_SECRET")" != "$first_secret"
check "config holds the new secret" node -e '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  process.exit(c.cloudflare_worker_secret === require("fs").readFileSync(process.argv[2], "utf8") ? 0 : 1);
' "$config" "$FAKE_SECRET"

# 3. A settings file that can't be read or written: the run fails before the Worker is given a
# secret (or deployed), and the file is left as it is.
nothing_at_cloudflare() { ! grep -qE " (deploy|secret put AUTH_TOKEN)$" "$FAKE_LOG"; }
printf '{"gemini_api_key": "AIza", broken' > "$config"
if run_setup; then echo "FAIL - broken config accepted"; failures=$((failures + 1)); else echo "ok - broken config refused"; fi
check "broken settings file untouched" test "$(cat "$config")" = '{"gemini_api_key": "AIza", broken'
check "no secret put for a broken settings file" nothing_at_cloudflare
check "advice names what repairs the file" grep -q "click Save Settings" "$tmp/out"
check "no claim that opening the program repairs it" bash -c '! grep -q "it repairs the file" "$1"' _ "$tmp/out"

mv "$HOME/.vestaloom" "$tmp/saved_vestaloom"
echo "not a folder" > "$HOME/.vestaloom"  # refuses reading and writing, even to root
if run_setup; then echo "FAIL - unwritable settings folder accepted"; failures=$((failures + 1)); else echo "ok - unwritable settings folder refused"; fi
check "no secret put when the settings can't be written" nothing_at_cloudflare
check "says which file it could not use" grep -q "cannot read $config" "$tmp/out"
rm "$HOME/.vestaloom"
mv "$tmp/saved_vestaloom" "$HOME/.vestaloom"

# 3b. What Python's json reads and writes but JSON.parse would round or refuse survives as typed.
printf '%s' '{"big": 123456789012345678901234567890, "floats": [1e400, NaN, -Infinity, 0.10],
 "lone": "\ud83d x", "dup": 1, "dup": 2, "empty": {}, "cloudflare_worker_secret": "old"}' > "$config"
check "hand-edited settings file accepted" run_setup
check "numbers keep their exact text" grep -qxF '  "big": 123456789012345678901234567890,' "$config"
check "non-finite numbers kept" grep -qF '"floats": [
    1e400,
    NaN,
    -Infinity,
    0.10
  ],' "$config"
check "lone surrogate kept as its escape" grep -qF '"lone": "\ud83d x",' "$config"
check "repeated key keeps its place and last value" grep -qF '"dup": 2,' "$config"
check "secret replaced in its place" grep -qE '^  "cloudflare_worker_secret": "[0-9a-f]{64}",$' "$config"
printf '{"a": 1}\0garbage' > "$config"
if run_setup; then echo "FAIL - extra data after the object accepted"; failures=$((failures + 1)); else echo "ok - extra data after the object refused"; fi
printf '{"a": "\xff"}' > "$config"
if run_setup; then echo "FAIL - settings file that is not UTF-8 accepted"; failures=$((failures + 1)); else echo "ok - settings file that is not UTF-8 refused"; fi
check "file that is not UTF-8 left as it was" test "$(od -An -tx1 "$config" | tr -d ' \n')" = 7b2261223a2022ff227d

# 4. No settings file yet: one is made with just the two keys.
rm -f "$config"
check "set-up without a settings file succeeds" run_setup
check "new file has exactly the two keys" config_is '{"cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev", "cloudflare_worker_secret": ""}'

# 5. Deploy output without an address: nothing is written.
echo '{"pin_width": 1000}' > "$config"
export FAKE_NO_URL=1
if run_setup; then echo "FAIL - missing address accepted"; failures=$((failures + 1)); else echo "ok - missing address refused"; fi
check "config untouched without an address" test "$(cat "$config")" = '{"pin_width": 1000}'
unset FAKE_NO_URL

# 6. A save the disk takes only in part (here a file size limit): the old file stays whole and
# the failure is reported, with no temporary left holding the secret.
printf '{"notes": "%s"}' "$(head -c 3000 /dev/zero | tr '\0' x)" > "$config"
cp "$config" "$tmp/before"
partial_save() {
  (trap '' XFSZ; ulimit -f 2; echo s3cret | node "$tmp/bundle/update_settings.cjs" "$config" "$FAKE_URL") > "$tmp/out" 2>&1
}
if partial_save; then echo "FAIL - partly written save reported as done"; failures=$((failures + 1)); else echo "ok - partly written save refused"; fi
check "settings file whole after a partly written save" cmp -s "$config" "$tmp/before"
check "no temporary left after a partly written save" test "$(ls -A "$HOME/.vestaloom")" = config.json
check "says which file it could not write" grep -q "cannot write $config" "$tmp/out"

# 7. No HOME, or an empty one (a service, env -i): the settings file is the account's own, from
# the password database. A stand-in settings check names the file and stops the run there, so
# nothing touches that real home.
account_home="$(getent passwd "$(id -u)" | cut -d: -f6)"
mkdir -p "$tmp/stop_bin"
cat > "$tmp/stop_bin/node" <<FAKE
#!/usr/bin/env bash
case "\$1" in
  *update_settings.cjs) shift; echo "stand-in check of \$*"; exit 1 ;;
  *) exec "$(command -v node)" "\$@" ;;
esac
FAKE
chmod +x "$tmp/stop_bin/node"
for how in unset empty; do
  : > "$FAKE_LOG"
  if [ "$how" = unset ]; then
    PATH="$tmp/stop_bin:$PATH" env -u HOME bash "$tmp/bundle/setup_ai_images.sh" > "$tmp/out" 2>&1 || true
  else
    PATH="$tmp/stop_bin:$PATH" HOME="" bash "$tmp/bundle/setup_ai_images.sh" > "$tmp/out" 2>&1 || true
  fi
  check "HOME $how: no unbound variable" bash -c '! grep -q "unbound variable" "$1"' _ "$tmp/out"
  check "HOME $how: checks the account's settings file" \
    grep -qxF "stand-in check of --check $account_home/.vestaloom/config.json" "$tmp/out"
  check "HOME $how: stopped before Cloudflare" test ! -s "$FAKE_LOG"
done

# 8. A settings file kept as a link (a dotfiles folder): the link stays and the file it names
# gets the new address and secret, private, with no temporary left in either folder.
dotfile="$tmp/dotfiles/vestaloom.json"
mkdir -p "$tmp/dotfiles"
printf '{"pin_width": 1000, "cloudflare_worker_secret": "old"}' > "$dotfile"
chmod 644 "$dotfile"
rm -f "$config"
ln -s ../../dotfiles/vestaloom.json "$config"
check "set-up through a linked settings file succeeds" run_setup
check "settings file is still a link" test -L "$config"
check "the linked file holds the new address and secret" config_is \
  '{"pin_width": 1000, "cloudflare_worker_secret": "", "cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev"}'
check "the linked file is private" test "$(stat -c %a "$dotfile")" = 600
check "no temporary beside the link or the file" test "$(ls -A "$HOME/.vestaloom") $(ls -A "$tmp/dotfiles")" = "config.json vestaloom.json"
rm "$dotfile"
check "set-up through a link to nothing yet succeeds" run_setup
check "the file the link names is created, private" test "$(stat -c %a "$dotfile")" = 600

# 9. Another account's link in a sticky folder everyone may write: not followed (root only,
# to give the link away), whether the set-up checks the file or writes it; the user's own
# link there is.
if [ "$(id -u)" = 0 ]; then
  printf '{"pin_width": 1}' > "$dotfile"
  chmod 1777 "$HOME/.vestaloom"
  chown -h 65534:65534 "$config"
  if run_setup; then echo "FAIL - another account's link followed"; failures=$((failures + 1)); else echo "ok - another account's link refused"; fi
  check "refusal is the system's permission error" grep -qF "cannot read $config: EACCES: permission denied, open '$config'" "$tmp/out"
  check "no secret put through another account's link" nothing_at_cloudflare
  if echo s3cret | node "$tmp/bundle/update_settings.cjs" "$config" "$FAKE_URL" > "$tmp/out" 2>&1; then
    echo "FAIL - write through another account's link done"; failures=$((failures + 1))
  else
    echo "ok - write through another account's link refused"
  fi
  check "the file another's link names is untouched" test "$(cat "$dotfile")" = '{"pin_width": 1}'
  check "another account's link left in place" test -L "$config"
  chown -h 0:0 "$config"
  check "own link in that folder followed" run_setup
  check "own link's file written" grep -qF '"cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev"' "$dotfile"
  chmod 700 "$HOME/.vestaloom"
fi

# 10. A settings file that is not a regular file (a FIFO here, which reading would wait on for
# good): refused at the check, before anything is deployed, without waiting, and left in place;
# the write run refuses it too, also at the end of a link. A run cut off by the time limit (124)
# is a hang, not a refusal.
refused() { local rc=0; "$@" || rc=$?; [ "$rc" -ne 0 ] && [ "$rc" -ne 124 ]; }
limited_setup() { : > "$FAKE_LOG"; timeout 20 "$@" bash "$tmp/bundle/setup_ai_images.sh" > "$tmp/out" 2>&1; }
limited_write() { echo s3cret | timeout 20 "$@" node "$tmp/bundle/update_settings.cjs" "$config" "$FAKE_URL" > "$tmp/out" 2>&1; }
rm -f "$config"
mkfifo "$config"
check "FIFO settings file refused at the check without waiting on it" refused limited_setup
check "no deploy or secret put for a FIFO settings file" nothing_at_cloudflare
check "says what the file is" grep -qxF "ERROR: $config is a FIFO, not a regular file, so it was left unchanged." "$tmp/out"
check "FIFO settings file left in place" test -p "$config"
rm "$config"
mkfifo "$tmp/dotfiles/pipe.json"
ln -s "$tmp/dotfiles/pipe.json" "$config"
check "write through a link to a FIFO refused without waiting on it" refused limited_write
check "the FIFO and the link left in place" test -p "$tmp/dotfiles/pipe.json" -a -L "$config"
rm "$config" "$tmp/dotfiles/pipe.json"

# 11. A settings file the user may not write (0444), as an account other than root: refused at
# the check, before anything is deployed, though the folder would let a rename replace it; the
# write run refuses it too. Root may write it (a control), as with the program's own save.
if [ "$(id -u)" = 0 ] && ! command -v setpriv > /dev/null; then
  echo "skipped - a read-only settings file: setpriv is needed to run as another account"
else
  as_other=()
  config_home="$HOME"
  if [ "$(id -u)" = 0 ]; then
    as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    HOME="$tmp/other_home"
    mkdir -p "$HOME/.vestaloom"
    chmod 711 "$tmp"
    chmod 666 "$FAKE_LOG"
  fi
  config="$HOME/.vestaloom/config.json"
  printf '{"pin_width": 1000}' > "$config"
  chmod 444 "$config"
  if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$HOME/.vestaloom"; fi
  check "read-only settings file refused at the check" refused limited_setup "${as_other[@]}"
  check "no deploy or secret put for a read-only settings file" nothing_at_cloudflare
  check "says the file cannot be written" grep -qF "cannot write $config: EACCES: permission denied" "$tmp/out"
  check "write run refuses a read-only settings file" refused limited_write "${as_other[@]}"
  check "read-only settings file unchanged" test "$(cat "$config") $(stat -c %a "$config")" = '{"pin_width": 1000} 444'
  if [ "$(id -u)" = 0 ]; then
    check "root may write a read-only settings file (control)" limited_write
    chmod 700 "$tmp"
  fi
  HOME="$config_home"
  config="$HOME/.vestaloom/config.json"
fi

# 12. The links are resolved once: a link re-pointed while the settings are saved (by a preload
# that does it right after the settings file is opened) does not move them into the file it
# names by then; the file found first gets them, and the other is not touched.
other="$tmp/dotfiles/other.json"
printf '{"pin_width": 1}' > "$dotfile"
printf '{"other": true}' > "$other"
rm -f "$config"
ln -s "$dotfile" "$config"
cat > "$tmp/repoint.cjs" <<JS
const fs = require("fs");
const open = fs.openSync;
let repointed = false;
fs.openSync = function (file, ...rest) {
  const fd = open.call(fs, file, ...rest);
  if (!repointed && typeof file === "string" && fs.realpathSync(file) === "$(realpath "$dotfile")") {
    repointed = true;
    fs.unlinkSync("$config");
    fs.symlinkSync("$other", "$config");
  }
  return fd;
};
JS
check "save through a link re-pointed meanwhile succeeds" limited_write env NODE_OPTIONS="--require=$tmp/repoint.cjs"
check "the link was re-pointed during the save" test "$(readlink "$config")" = "$other"
check "the file found first gets the address" grep -qF '"cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev"' "$dotfile"
check "the file the link names by then is untouched" test "$(cat "$other")" = '{"other": true}'

# 13. A disk too full for the settings a write would make: the check writes and syncs a file as
# large, so it refuses before anything is deployed, also where an empty file, or one as large as
# the settings file is now, would still fit; the settings file is left as it was. Rows: pages
# left free, the settings file's size, what the set-up does.
full_home="$tmp/full_home"
mkdir -p "$full_home/.vestaloom"
if [ "$(id -u)" != 0 ] || ! mount -t tmpfs -o size=16k,mode=700 tmpfs "$full_home/.vestaloom" 2> /dev/null; then
  echo "skipped - a full disk: a small tmpfs could not be mounted (that needs root and the right to mount)"
else
  mounted="$full_home/.vestaloom"
  config_home="$HOME"
  HOME="$full_home"
  config="$HOME/.vestaloom/config.json"
  for row in "0 100 refused" "1 4000 refused" "1 100 saved"; do
    read -r free size outcome <<< "$row"
    rm -f "$config" "$mounted/filler"
    printf '{"notes": "%s"}' "$(head -c "$((size - 13))" /dev/zero | tr '\0' x)" > "$config"
    cp "$config" "$tmp/before"
    cat /dev/zero > "$mounted/filler" 2> /dev/null || true
    [ "$free" -eq 0 ] || truncate -s "-$((free * 4096))" "$mounted/filler"
    check "disk with $free page(s) free, settings of $size bytes: as set up" test "$(stat -f -c %a "$mounted")" = "$free"
    if [ "$outcome" = refused ]; then
      check "... refused at the check" refused limited_setup
      check "... nothing deployed" nothing_at_cloudflare
      check "... says the disk is full" grep -qF "cannot write $config: ENOSPC: no space left on device" "$tmp/out"
      check "... settings file unchanged" cmp -s "$config" "$tmp/before"
    else
      check "... set-up succeeds (control)" limited_setup
      check "... settings saved" grep -qF '"cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev"' "$config"
    fi
    check "... no temporary left" test "$(ls -A "$mounted" | sort | tr '\n' ' ')" = "config.json filler "
  done
  umount "$mounted"
  mounted=""
  HOME="$config_home"
  config="$HOME/.vestaloom/config.json"
fi

# 14. The user's own link to another account's file in a sticky shared folder: the file's mode
# lets the user write it, but there only the file's owner, the folder's owner or root may rename
# over it (EPERM). Refused at the check, before anything is deployed, and by the write run
# before it makes a temporary; where the user owns the file or the folder, the set-up goes on.
# Rows: the file's owner, the folder's owner, what the set-up does. Root only, to give files away.
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null; then
  echo "skipped - another account's file in a shared folder: root and setpriv are needed"
else
  shared="$tmp/shared"
  theirs="$shared/theirs.json"
  mkdir -p "$shared"
  chmod 1777 "$shared"
  config_home="$HOME"
  HOME="$tmp/sticky_home"
  config="$HOME/.vestaloom/config.json"
  mkdir -p "$HOME/.vestaloom"
  ln -s "$theirs" "$config"
  chown -hR 65534:65534 "$HOME"
  chmod 711 "$tmp"
  touch "$FAKE_SECRET"
  chmod 666 "$FAKE_LOG" "$FAKE_SECRET"
  chmod 1777 "$TMPDIR"  # as /tmp is, for the set-up's temporary folder
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  for row in "65533 0 refused" "65534 0 saved" "65533 65534 saved"; do
    read -r file_owner folder_owner outcome <<< "$row"
    rm -f "$theirs"
    printf '{"pin_width": 1}' > "$theirs"
    chmod 666 "$theirs"
    chown "$file_owner" "$theirs"
    chown "$folder_owner" "$shared"
    what="file of $file_owner in a sticky folder of $folder_owner, set up by 65534"
    if [ "$outcome" = refused ]; then
      check "$what: refused at the check" refused limited_setup "${as_user[@]}"
      check "... nothing deployed" nothing_at_cloudflare
      check "... says why" grep -qxF "ERROR: $config (a link to $theirs) is another account's file in a shared folder, where only its owner may replace it, so it was left unchanged." "$tmp/out"
      check "... the write run refuses it too" refused limited_write "${as_user[@]}"
      check "... the file and its owner unchanged" test "$(cat "$theirs") $(stat -c %u "$theirs")" = '{"pin_width": 1} 65533'
      check "... no temporary left in the shared folder" test "$(ls -A "$shared")" = theirs.json
    else
      check "$what: set-up succeeds (control)" limited_setup "${as_user[@]}"
      check "... the file the link names gets the address" grep -qF '"cloudflare_worker_url": "https://vestaloom-images.ann-lee.workers.dev"' "$theirs"
    fi
  done
  chmod 700 "$tmp"
  HOME="$config_home"
  config="$HOME/.vestaloom/config.json"
fi

# 15. A set-up stopped by a signal while it deploys says it was stopped, never that it finished,
# ends by that signal, and goes no further: no secret put, the settings untouched, its temporary
# folder gone. SIGTERM and SIGHUP to its shell; SIGINT and SIGQUIT to its shell alone (the
# deploy goes on; the set-up stops after it) and to its whole process group, as Ctrl+C and
# Ctrl+\ send them.
export FAKE_DEPLOY_STARTED="$tmp/deploy_started" FAKE_DEPLOY_GO="$tmp/deploy_go"
stop_while_deploying() {  # <signal> <shell|group>: prints the set-up's exit status
  rm -f "$FAKE_DEPLOY_STARTED" "$FAKE_DEPLOY_GO"
  : > "$FAKE_LOG"
  # Its own process group, with SIGINT and SIGQUIT as a terminal would give them (a job started
  # with & here would ignore them).
  setsid env --default-signal=INT,QUIT bash "$tmp/bundle/setup_ai_images.sh" > "$tmp/out" 2>&1 &
  local pid=$! rc=0
  for _ in $(seq 400); do [ -e "$FAKE_DEPLOY_STARTED" ] && break; sleep 0.05; done
  if [ "$2" = group ]; then kill -"$1" -- "-$pid"; else kill -"$1" "$pid"; fi
  touch "$FAKE_DEPLOY_GO"
  wait "$pid" || rc=$?
  kill -KILL -- "-$pid" 2> /dev/null || true  # a deploy the stopped shell left running
  echo "$rc"
}
printf '{"pin_width": 1000}' > "$tmp/before"
for row in "TERM shell" "HUP shell" "INT shell" "INT group" "QUIT shell" "QUIT group"; do
  read -r sig to <<< "$row"
  cp "$tmp/before" "$config"
  rc="$(stop_while_deploying "$sig" "$to" 2> /dev/null)"  # without the shell's notice of the stopped job
  check "SIG$sig to the $to while deploying: the set-up ends by that signal" test "$rc" = "$((128 + $(kill -l "$sig")))"
  check "... never says it finished" bash -c '! grep -q "Setup finished" "$1"' _ "$tmp/out"
  check "... says it was stopped" grep -qxF "Setup was stopped before it finished. Run it again, so that the Worker and Vestaloom's settings hold the same secret." "$tmp/out"
  check "... no secret put" bash -c '! grep -q "secret put" "$1"' _ "$FAKE_LOG"
  check "... settings file untouched" cmp -s "$config" "$tmp/before"
  check "... its temporary folder removed" test -z "$(ls -A "$TMPDIR")"
done
unset FAKE_DEPLOY_STARTED FAKE_DEPLOY_GO

# 16. A valid settings file of exactly the 16 MB the program reads: with the address and secret
# it would grow past that, and the program's next start would refuse it. Refused at the check,
# before anything is deployed, in the program's words, and by the write run too; the file stays.
node -e 'const [file, size] = process.argv.slice(1); const head = "{\"notes\": \"", tail = "\"}";
  require("fs").writeFileSync(file, head + "x".repeat(Number(size) - head.length - tail.length) + tail);' \
  "$config" $((16 * 1024 * 1024))
cp "$config" "$tmp/before"
listing="$(ls -A "$HOME/.vestaloom")"
check "settings that would grow past what the program reads: refused at the check" refused run_setup
check "... nothing deployed" nothing_at_cloudflare
check "... says why" grep -qxF "ERROR: cannot write $config: Is too large to read (16.1 MB; at most 16 MB)" "$tmp/out"
check "... the write run refuses it too" refused limited_write
check "... says why" grep -qxF "ERROR: cannot write $config: Is too large to read (16.1 MB; at most 16 MB)" "$tmp/out"
check "... the settings file unchanged" cmp -s "$config" "$tmp/before"
check "... no temporary left" test "$(ls -A "$HOME/.vestaloom")" = "$listing"

# 17. A step ended by a signal is no answer: not "too old" for the Node check, not "not logged
# in" for whoami, not a log-out done. The set-up stops there as Ctrl+C stops it, says so, and
# changes nothing after it: no log-in, nothing deployed, the settings untouched. The signal goes
# to the set-up's process group, as a terminal sends Ctrl+C and Ctrl+\, or to the step alone.
# Rows: the step held, the signal, where it goes, the set-up's options.
mkdir -p "$tmp/hold_bin"
cat > "$tmp/hold_bin/node" <<'FAKE'
#!/usr/bin/env bash
# The first call is the Node check: it is held; the others run.
[ -e "$FAKE_HELD" ] || exec "$REAL_NODE" "$FAKE_HOLD_JS"
exec "$REAL_NODE" "$@"
FAKE
chmod +x "$tmp/hold_bin/node"
stop_step() {  # <step> <signal> <group|step> [options]: prints the set-up's exit status
  local held="$1" sig="$2" to="$3" path="$PATH"
  shift 3
  [ "$held" != node ] || path="$tmp/hold_bin:$PATH"
  rm -f "$FAKE_HELD"
  : > "$FAKE_LOG"
  PATH="$path" FAKE_HOLD="$held" setsid env --default-signal=INT,QUIT \
    bash "$tmp/bundle/setup_ai_images.sh" "$@" > "$tmp/out" 2>&1 &
  local pid=$! rc=0
  for _ in $(seq 400); do [ -e "$FAKE_HELD" ] && break; sleep 0.05; done
  if [ "$to" = group ]; then kill -"$sig" -- "-$pid"; else kill -"$sig" "$(cat "$FAKE_HELD")"; fi
  wait "$pid" || rc=$?
  kill -KILL -- "-$pid" 2> /dev/null || true
  echo "$rc"
}
printf '{"pin_width": 1000}' > "$tmp/before"
for row in "node QUIT group" "node QUIT step" "whoami QUIT group" "whoami QUIT step" \
           "whoami INT group" "whoami INT step" "whoami TERM step" \
           "logout QUIT group --switch-account" "logout QUIT step --switch-account" \
           "logout INT group --switch-account" "whoami QUIT group --switch-account"; do
  read -r held sig to opts <<< "$row"
  cp "$tmp/before" "$config"
  touch "$FAKE_LOGIN"
  rc="$(stop_step "$held" "$sig" "$to" $opts 2> /dev/null)"
  check "SIG$sig to the $to in $held${opts:+ $opts}: the set-up stops with that signal's status" test "$rc" = "$((128 + $(kill -l "$sig")))"
  check "... says it was stopped" grep -qxF "Setup was stopped before it finished. Run it again, so that the Worker and Vestaloom's settings hold the same secret." "$tmp/out"
  check "... takes no answer from the step" bash -c '! grep -qE "too old|Setup finished" "$1"' _ "$tmp/out"
  check "... no log-in, nothing deployed" bash -c '! grep -qE " (login|deploy|secret put AUTH_TOKEN)$" "$1"' _ "$FAKE_LOG"
  check "... settings file untouched" cmp -s "$config" "$tmp/before"
done

# 18. A log-out asked for that did not happen, whether Wrangler says it failed or ends without
# clearing the login: the set-up stops before anything is deployed, and says so and what to do.
# A whoami that fails otherwise (no login that works) still leads to a log-in (control).
with_env() { (export "$1"; shift; "$@"); }  # <name=value> <command...>
rows=("FAKE_FAIL=logout|Couldn't log out of the cached Cloudflare account (exit code 1), so nothing was deployed."
      "FAKE_LOGOUT_KEEPS=1|Wrangler is still logged in after logging out (see above), so nothing was deployed: the Worker would have gone to that account.")
for row in "${rows[@]}"; do
  how="${row%%|*}"
  cp "$tmp/before" "$config"
  touch "$FAKE_LOGIN"
  check "account switch with $how: refused" refused with_env "$how" run_setup --switch-account
  check "... says the log-out did not happen" grep -qxF "${row#*|}" "$tmp/out"
  check "... says what to do" grep -qF "then switch accounts again (Switch Cloudflare account in Vestaloom's Settings, or this script with --switch-account)." "$tmp/out"
  check "... no log-in, nothing deployed" bash -c '! grep -qE " (login|deploy|secret put AUTH_TOKEN)$" "$1"' _ "$FAKE_LOG"
  check "... settings file untouched" cmp -s "$config" "$tmp/before"
done
touch "$FAKE_LOGIN"
check "a whoami that fails leads to a log-in (control)" with_env FAKE_FAIL=whoami run_setup
check "... logged in, then deployed" test "$(awk '{print $3}' "$FAKE_LOG" | tr '\n' ' ')" = "whoami login deploy secret "

if [ "$failures" -ne 0 ]; then
  echo "--- last script output ---"; cat "$tmp/out"
  exit 1
fi
