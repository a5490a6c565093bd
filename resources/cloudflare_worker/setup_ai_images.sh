#!/usr/bin/env bash
# One-time set-up of Vestaloom's Cloudflare Worker (Linux and macOS).
# Deploys the Worker in this folder to YOUR Cloudflare account with Wrangler, gives it a fresh
# random secret and writes its address and secret into ~/.vestaloom/config.json.
#   --switch-account  log out of the Cloudflare account Wrangler has cached first
#   --keep-open       wait for Enter before exiting (used when Vestaloom opens this in a terminal)
set -euo pipefail

WRANGLER_VERSION="4.80.0"   # pinned: every run deploys with the same, known tool
NODE_MIN="20.3.0"           # what that Wrangler release needs
WORKER_NAME="vestaloom-images"

switch_account=0
keep_open=0
for arg in "$@"; do
  case "$arg" in
    --switch-account) switch_account=1 ;;
    --keep-open) keep_open=1 ;;
    *) echo "Unknown option: $arg" >&2; exit 2 ;;
  esac
done

work=""
# Set by the last step only. A signal that stops the shell (SIGTERM, SIGHUP, SIGINT) still runs
# the EXIT trap, with $? the status of the command before it, usually 0: only this says the
# run got to its end. A status above 128 is that of a step a signal ended (Ctrl+\ included).
finished=0
finish() {
  local rc=$?
  if [ -n "$work" ]; then rm -rf "$work"; fi
  echo
  if [ "$rc" -eq 0 ] && [ "$finished" -eq 1 ]; then
    echo "Setup finished. Close and reopen Vestaloom's Settings to see the Worker URL and secret."
  elif [ "$rc" -eq 0 ] || [ "$rc" -gt 128 ]; then
    echo "Setup was stopped before it finished. Run it again, so that the Worker and Vestaloom's settings hold the same secret."
  else
    echo "Setup did not finish (exit code $rc). Read the messages above, then run it again."
  fi
  if [ "$keep_open" -eq 1 ]; then
    read -r -p "Press Enter to close this window. " _ || true
  fi
}
trap finish EXIT
# bash waits for the step running when SIGINT comes and goes on if the step was not stopped by
# it; here SIGINT stops the set-up once that step ends, as the shell's own signal, so that
# whoever started it sees it stopped.
trap 'trap - INT; kill -INT $$' INT
# bash ignores SIGQUIT itself, so Ctrl+\ ends only the step running: the set-up stops once that
# step ends, as with Ctrl+C, with the status of a step ended by SIGQUIT.
trap 'exit 131' QUIT

# A step's exit status above 128 says a signal ended it (Ctrl+C, Ctrl+\, a kill), which is no
# answer to what the step was asked: the set-up stops there. Where a status is read as an
# answer, this comes first; elsewhere set -e stops with it.
stop_if_signalled() { if [ "$1" -gt 128 ]; then exit "$1"; fi; }

# The folder without dirname: a step here would be one more whose failure went unseen.
case "${BASH_SOURCE[0]}" in
  */*) here="${BASH_SOURCE[0]%/*}" ;;
  *) here=. ;;
esac
here="$(cd "$here" && pwd)"
cd "$here"

step() { printf '\n==> %s\n' "$*"; }

wrangler() { npx --yes "wrangler@${WRANGLER_VERSION}" "$@"; }

step "Checking for Node.js"
if ! command -v node >/dev/null 2>&1 || ! command -v npx >/dev/null 2>&1; then
  echo "Node.js (with npx) is required but was not found."
  echo "Install Node.js ${NODE_MIN} or newer from your package manager or https://nodejs.org, then run this again."
  exit 1
fi
# The check's answer is what it prints, never its status: one ended by a signal or failing
# stops the set-up here (set -e) instead of reading as "too old".
node_version="$(node --version)"
new_enough="$(node -e '
  const want = process.argv[1].split(".").map(Number);
  const have = process.versions.node.split(".").map(Number);
  let ok = true;
  for (let i = 0; i < 3; i++) { if (have[i] !== want[i]) { ok = have[i] > want[i]; break; } }
  process.stdout.write(ok ? "yes" : "no");
' "$NODE_MIN")"
if [ "$new_enough" != yes ]; then
  echo "Node.js ${node_version} is too old; Wrangler ${WRANGLER_VERSION} needs ${NODE_MIN} or newer."
  exit 1
fi
echo "Node.js ${node_version} found."

# Checked before anything changes at Cloudflare: a Worker given a new secret that the settings
# file then can't take would refuse every request the program makes.
# The program's own home rule: $HOME, else (unset or empty, as for a service or env -i) the
# account's home from the password database, which bash gives for ~ once HOME is unset.
home="${HOME:-}"
if [ -z "$home" ]; then home="$(unset HOME; echo ~)"; fi
case "$home" in
  /*) ;;
  *) echo "Couldn't find your home folder. Set HOME to it and run this again."; exit 1 ;;
esac
config="${home}/.vestaloom/config.json"
check_settings() { node "$here/update_settings.cjs" --check "$config"; }
step "Checking Vestaloom's settings file"
check_settings
echo "$config can be updated."

if [ "$switch_account" -eq 1 ]; then
  step "Clearing the cached Cloudflare login"
  # Wrangler logs out without a word when there is no login, so a failure means the old login
  # is still cached, and the set-up would deploy to that account with no browser opening.
  status=0
  wrangler logout || status=$?
  stop_if_signalled "$status"
  if [ "$status" -ne 0 ]; then
    echo "Couldn't log out of the cached Cloudflare account (exit code $status), so nothing was deployed."
    echo "Read Wrangler's message above, then switch accounts again (Switch Cloudflare account in Vestaloom's Settings, or this script with --switch-account)."
    exit 1
  fi
fi

step "Logging in to Cloudflare (your browser opens if needed)"
# Read whole before testing it: a pipe into grep -q could cut Wrangler off mid-answer.
status=0
who="$(wrangler whoami 2>&1)" || status=$?
stop_if_signalled "$status"
# A whoami that fails otherwise found no login that works: logging in mends that.
logged_in=1
shopt -s nocasematch
if [ "$status" -ne 0 ] || [[ "$who" == *"not authenticated"* ]]; then logged_in=0; fi
shopt -u nocasematch
if [ "$logged_in" -eq 1 ] && [ "$switch_account" -eq 1 ]; then
  printf '%s\n' "$who"
  echo "Wrangler is still logged in after logging out (see above), so nothing was deployed: the Worker would have gone to that account."
  echo "If CLOUDFLARE_API_TOKEN or CLOUDFLARE_API_KEY is set, unset it; then switch accounts again (Switch Cloudflare account in Vestaloom's Settings, or this script with --switch-account)."
  exit 1
fi
if [ "$logged_in" -eq 0 ]; then
  wrangler login
fi

step "Deploying the Worker '${WORKER_NAME}'"
work="$(mktemp -d)"
wrangler deploy 2>&1 | tee "$work/deploy.log"
# Matched by the shell itself: a grep ended by a signal would read as "no address".
deploy_log="$(< "$work/deploy.log")"
address="https://${WORKER_NAME}\.[A-Za-z0-9.-]+\.workers\.dev"
url=""
if [[ "$deploy_log" =~ $address ]]; then url="${BASH_REMATCH[0]}"; fi
if [ -z "$url" ]; then
  echo "Couldn't find the Worker's workers.dev address in Wrangler's output."
  echo "If this is a new Cloudflare account, open the Cloudflare dashboard, go to Workers & Pages once to"
  echo "choose your workers.dev subdomain, then run this again."
  exit 1
fi
echo "Worker address: $url"

step "Creating a new shared secret and storing it in the Worker"
check_settings  # again: the log-in and deploy took a while
secret="$(node -e 'process.stdout.write(require("crypto").randomBytes(32).toString("hex"))')"
# Given on standard input only: never on a command line, never printed.
printf '%s' "$secret" | wrangler secret put AUTH_TOKEN

step "Saving the Worker URL and secret in Vestaloom's settings"
printf '%s' "$secret" | node "$here/update_settings.cjs" "$config" "$url"
unset secret
echo "Saved to $config."
finished=1
