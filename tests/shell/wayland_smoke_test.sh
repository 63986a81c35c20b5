#!/usr/bin/env bash
# The desktop client as a native Wayland client (Qt's wayland platform), against
# netphone-service:
#   1. under weston's headless compositor: the window comes up on the wayland platform,
#      300 wide with its 500 of content, and a screenshot of it is taken;
#   2. under weston on Xvfb (weston's headless backend has no seat, so no keyboard; its X11
#      backend takes the keyboard from the X server): the login from the keyboard, as a
#      user does it (account, Tab, password, Enter), then a number typed on the Dial
#      page; the login succeeds and the balance is read; screenshots of both.
# Skipped (exit 77) with the reason when weston or Qt's wayland plugin is missing or the
# compositor cannot start. Screenshots go to OUT_DIR (default: a scratch folder).
# Usage: wayland_smoke_test.sh NETPHONE_BIN NETPHONE_SERVICE_BIN [OUT_DIR]
set -euo pipefail

bin=$1 service_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/netphone-env.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
command -v weston >/dev/null || skip "weston is not installed (scripts/install-deps.sh installs it)"
command -v weston-screenshooter >/dev/null || skip "weston-screenshooter is not installed"
qt_plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$qt_plugins"/platforms/libqwayland-*.so >/dev/null 2>&1 ||
  skip "Qt's wayland platform plugin is not installed (package qt6-wayland)"

if [ -z "${NETPHONE_WAYLAND_INNER:-}" ]; then
  scratch=$(mktemp -d /tmp/netphone-wayland.XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
  export NETPHONE_WAYLAND_SCRATCH=$scratch NETPHONE_WAYLAND_INNER=1
  netphone_scratch_home "$scratch"
  # The second part needs an X server for weston's X11 backend.
  status=0
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@" || status=$?
  exit $status
fi

scratch=$NETPHONE_WAYLAND_SCRATCH
out=${3:-$scratch/shots}
mkdir -p "$out"
x_display=$DISPLAY

compositor=""
client=""
stop_client() {
  [ -n "$client" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null || true
  client=""
}
stop_compositor() {
  [ -n "$compositor" ] && kill "$compositor" 2>/dev/null && wait "$compositor" 2>/dev/null || true
  compositor=""
}
finish() {
  stop_client
  stop_compositor
  netphone_stop_all
}
trap finish EXIT

netphone_start_service "$service_bin" "$scratch" --account demo_user:demo123:10.00

# Starts weston with BACKEND on socket NAME; fails (1) with its log when no socket comes.
start_compositor() {
  local backend=$1 name=$2
  shift 2
  # No on-screen keyboard: it would cover the keypad in the screenshots.
  printf '[input-method]\npath=/bin/true\n' >"$scratch/weston.ini"
  weston --backend="$backend" --socket="$name" --width=800 --height=600 --use-pixman \
    --debug --config="$scratch/weston.ini" "$@" >"$scratch/weston-$name.log" 2>&1 &
  compositor=$!
  for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/$name" ] && return 0
    kill -0 "$compositor" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# Starts the client on the wayland platform of socket NAME, its diagnostic log on stderr
# (NETPHONE_VERBOSE) in LOG; waits for its first paint and prints that line.
start_client() {
  local name=$1 log=$2
  env -u DISPLAY WAYLAND_DISPLAY="$name" QT_QPA_PLATFORM=wayland NETPHONE_STARTUP_TRACE=1 NETPHONE_VERBOSE=1 \
    "$bin" --service "$service_url" >"$log" 2>&1 &
  client=$!
  for _ in $(seq 1 200); do
    grep -q 'first paint at' "$log" && break
    if ! kill -0 "$client" 2>/dev/null; then
      echo "FAIL: netphone ended before its first paint:" >&2
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  local line
  line=$(grep -m1 'first paint at' "$log" || true)
  [ -n "$line" ] || {
    echo "FAIL: no first paint within 20 s:" >&2
    cat "$log" >&2
    exit 1
  }
  echo "$line"
  # "... on wayland, 300xH": the platform, and the content's width with its height.
  [[ $line =~ on\ wayland,\ 300x([0-9]+) ]] || {
    echo "FAIL: not a 300-wide window on the wayland platform: $line" >&2
    exit 1
  }
  [ "${BASH_REMATCH[1]}" -ge 500 ] || {
    echo "FAIL: the window is ${BASH_REMATCH[1]} high, less than its 500 of content" >&2
    exit 1
  }
}

# Saves the compositor's screen as OUT/NAME.png.
shot() {
  local name=$1 socket=$2 dir
  sleep "${3:-0.5}"
  dir=$(mktemp -d "$scratch/shot.XXXXXX")
  (cd "$dir" && WAYLAND_DISPLAY=$socket timeout 10 weston-screenshooter) ||
    { echo "FAIL: weston-screenshooter failed" >&2; exit 1; }
  local png
  png=$(ls "$dir"/*.png 2>/dev/null | head -n1)
  [ -n "$png" ] || { echo "FAIL: no screenshot" >&2; exit 1; }
  mv "$png" "$out/$name.png"
  echo "screenshot: $out/$name.png"
}

# --- 1. the headless compositor -----------------------------------------------------------
if ! start_compositor headless-backend.so netphone-headless; then
  tail -n 20 "$scratch/weston-netphone-headless.log"
  skip "weston's headless compositor did not start"
fi
start_client netphone-headless "$scratch/client-headless.log"
shot wayland-headless-login netphone-headless 1
stop_client
stop_compositor

# --- 2. the keyboard, through weston on Xvfb ---------------------------------------------
# A fresh profile: the first client's lock and saved state are gone with it.
netphone_scratch_home "$scratch/keyboard"
if ! start_compositor x11-backend.so netphone-x11; then
  tail -n 20 "$scratch/weston-netphone-x11.log"
  skip "weston's X11 backend did not start on Xvfb"
fi
weston_window=$(sed -n 's/.*x11 output .*, window id \([0-9]*\).*/\1/p' "$scratch/weston-netphone-x11.log" | head -n1)
[ -n "$weston_window" ] || { echo "FAIL: no weston window on the X server" >&2; exit 1; }
start_client netphone-x11 "$scratch/client-x11.log"
DISPLAY=$x_display xdotool windowfocus --sync "$weston_window"
sleep 1
# The account field has the focus at start.
DISPLAY=$x_display xdotool type --delay 40 demo_user
DISPLAY=$x_display xdotool key Tab
DISPLAY=$x_display xdotool type --delay 40 demo123
shot wayland-login-typed netphone-x11 0.3
DISPLAY=$x_display xdotool key Return
# The client's log: the login's answer, then the balance read two seconds after it.
wait_log() {
  for _ in $(seq 1 150); do
    grep -qF "$1" "$scratch/client-x11.log" && return 0
    sleep 0.1
  done
  echo "FAIL: the client never logged '$1':" >&2
  cat "$scratch/client-x11.log" >&2
  exit 1
}
wait_log 'http: POST /api/login.php -> 200'
wait_log 'login: succeeded'
wait_log 'http: GET /user/getmoney.php -> 200'
# After the login the number field has the focus.
DISPLAY=$x_display xdotool type --delay 60 13912345678
shot wayland-dial-typed netphone-x11 0.5
echo "ok"
