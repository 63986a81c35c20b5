#!/usr/bin/env bash
# Saves PNGs of the desktop client's first screens to build/screenshots/: the login
# screen, the Dial page at rest and with a number, and the in-call screen while dialling,
# once established and with the keys sent during the call (in Chinese, and again in
# English: en-*.png). It runs netphone-service and the client under xvfb-run, on the
# xcb platform, in a scratch home with a session keyring, and drives the client by keyboard as a user would.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default build/default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/netphone-env.sh"
build=${1:-$root/build/default}
out=$root/build/screenshots
service_bin=$build/testservice/netphone-service
client_bin=$build/src/shell/netphone
for b in "$service_bin" "$client_bin"; do
  [ -x "$b" ] || { echo "screenshots: $b is not built" >&2; exit 1; }
done

if [ -z "${NETPHONE_SHOTS_INNER:-}" ]; then
  scratch=$(mktemp -d /tmp/netphone-shots.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  netphone_scratch_home "$scratch"
  export NETPHONE_SHOTS_INNER=1 NETPHONE_SHOTS_SCRATCH="$scratch"
  # The client in its default language, whatever the machine's locale (English below).
  export LANG=C.UTF-8
  unset LC_ALL LC_MESSAGES LANGUAGE
  # A session bus with an unlocked keyring, as on a desktop.
  dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
  exit $?
fi

printf 'netphone-shots' | gnome-keyring-daemon --unlock --components=secrets --daemonize \
  >/dev/null 2>&1 || true

scratch=$NETPHONE_SHOTS_SCRATCH
mkdir -p "$out"
export QT_QPA_PLATFORM=xcb

client=""
trap netphone_stop_all EXIT
netphone_start_service "$service_bin" "$scratch" --account demo_user:demo123:10.00 \
  --ring-ms 1500 --answer-ms 1500

# Starts the client, NAME its log's and recording's name, with the environment given after
# it (LANG=...), and waits for its window: sets $client and $wid, and gives it the keyboard.
start_client() {
  local name=$1; shift
  env "$@" "$client_bin" --service "$service_url" --audio-out "$scratch/heard$name.wav" \
    >"$scratch/client$name.log" 2>&1 &
  client=$!
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --onlyvisible --name '^netphone$' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || {
    echo "screenshots: no client window" >&2; cat "$scratch/client$name.log" >&2; exit 1
  }
  xdotool windowfocus --sync "$wid"
}

start_client ""

shot() {
  sleep "${2:-0.5}"
  import -window "$wid" "$out/$1.png"
  echo "$out/$1.png"
}

shot 01-login 1
xdotool type --delay 30 demo_user
xdotool key Tab
xdotool type --delay 30 demo123
shot 02-login-filled 0.3
xdotool key Return
shot 03-dial 3.5
xdotool type --delay 60 13912345678
shot 04-dial-number 0.5
xdotool key Return
shot 05-calling 0.8
shot 06-in-call 3.5
# Keys typed during the call go to the far end and are listed on the in-call screen.
xdotool type --delay 80 '123#'
shot 06a-in-call-keys 0.5
xdotool key Return
shot 07-after-call 3.5

# --- call log, More, contacts, caller-ID display and About in the running client --------
# Clicks at the places of the 300 x 500 content, below the window's menu bar.
menu=$(( $(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p') - 500 ))
click() {
  xdotool mousemove --window "$wid" "$1" $(( menu + $2 )) click 1
}
click 112 477
shot 08-call-log 0.8
click 150 156
shot 09-call-log-redial 0.8
click 187 477
shot 10-more 0.8
click 150 300
shot 11-more-copied 0.3
click 262 477
shot 11a-contacts 0.8
click 187 477
click 150 180
shot 12-display 0.8
xdotool key Escape
click 150 340
shot 13-about 0.8
xdotool key Escape
# Back from About the focus ring is on its row; Down walks to 退出登录.
shot 14-more-focus 0.5
for _ in 1 2 3 4 5 6 7; do xdotool key Down; done
shot 15-more-logout-focus 0.5

# --- the in-call screen in English, with its keys sent ----------------------------------
# The same client again with an English locale, in the same home (the account remembered).
kill "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
start_client -en LANG=en_US.UTF-8
sleep 1
# The remembered account and password are filled in; both are typed again.
xdotool key ctrl+a
xdotool type --delay 30 demo_user
xdotool key Tab ctrl+a
xdotool type --delay 30 demo123
xdotool key Return
sleep 3.5
xdotool type --delay 60 13912345678
xdotool key Return
shot en-06-in-call 4.3
xdotool type --delay 80 '123#'
shot en-06a-in-call-keys 0.5
xdotool key Return
sleep 1.5

# --- registration, password recovery, caller-ID display, call log, More, About, and the
# Dial page's low-balance warning, last-call cost, mute and line quality ------------------
# Drawn offscreen by tests/screens/screens_screenshots with the client's style sheet and
# images, in a home of their own (settings and a call log made up for the pictures), at
# 1x and at 2x (QT_SCALE_FACTOR=2, for HiDPI and clipped text), in Chinese (the default)
# and in English (LANG=en_US.UTF-8): build/screenshots/zh/screens-1x, zh/screens-2x,
# en/screens-1x and en/screens-2x. The login and Dial pages are among them.
screens_tool=$build/tests/screens/screens_screenshots
[ -x "$screens_tool" ] || { echo "screenshots: $screens_tool is not built" >&2; exit 1; }
for lang in zh:C.UTF-8 en:en_US.UTF-8; do
  for scale in 1 2; do
    home="$scratch/screens-${lang%%:*}-$scale"
    mkdir -p "$home/home/Documents" "$home/config" "$home/data"
    env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG="${lang#*:}" \
      HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_DOCUMENTS_DIR="$home/home/Documents" QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale \
      "$screens_tool" "$out/${lang%%:*}/screens-${scale}x"
  done
done
