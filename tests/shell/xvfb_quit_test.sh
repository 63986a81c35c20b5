#!/usr/bin/env bash
# Quit, from every path, ends the real netphone binary under Xvfb with a window manager
# (openbox), with and without a tray host (trayer): Ctrl+Q, the menu's 退出, the tray's
# 退出, SIGTERM and SIGHUP (the end of the session). Each run logs in to netphone-service,
# places a call, and quits during it: the service must have had the Bye, the call log must
# hold the call and the --audio-out file must be a finished WAV file. Closing the window
# during a call without a tray minimises it (checked in the last run: a client started
# after one whose window was put away here does not get the keyboard under this setup).
# Usage: xvfb_quit_test.sh NETPHONE_BINARY NETPHONE_SERVICE_BINARY
set -euo pipefail

bin=$1
service_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/netphone-env.sh"
. "$here/xvfb_lib.sh"
if [ -z "${NETPHONE_XVFB_INNER:-}" ]; then
  export NETPHONE_XVFB_INNER=1
  # Without the server's key auto-repeat: on a busy machine a typed key can be held long
  # enough to repeat ("qqqquit_user"), which is no part of what is tested here.
  exec xvfb-run -a -s "-screen 0 1024x768x24 -r" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES LANGUAGE

top=$(mktemp -d /tmp/netphone-quit.XXXXXX)
wm="" tray="" client="" service_pid=""
finish() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  netphone_stop_all
  rm -rf "$top"
}
trap finish EXIT

netphone_scratch_home "$top"
netphone_start_service "$service_bin" "$top" --account quit_user:secret1:50.00 \
  --ring-ms 100 --answer-ms 200
openbox --sm-disable >"$top/openbox.log" 2>&1 &
wm=$!
sleep 0.5

fail() {
  echo "FAIL [$name]: $*" >&2
  echo "--- client log" >&2; cat "$run/client.log" >&2 || true
  echo "--- service log" >&2; tail -n 20 "$top/service.log" >&2 || true
  exit 1
}




# Starts a client in its own home and logs in from the keyboard; false when the service
# refused the login (a key that xdotool sent was lost on the way: the typed account is
# then not the test's).
start_and_log_in() {
  run="$top/$1"
  rm -rf "$run"
  mkdir -p "$run"
  netphone_scratch_home "$run"
  # The diagnostic log on stderr, into the log shown when a case fails.
  NETPHONE_VERBOSE=1 "$bin" --service "$service_url" --audio-out "$run/heard.wav" >"$run/client.log" 2>&1 &
  client=$!
  wid=""
  wait_for 20 sh -c "xdotool search --onlyvisible --name '^netphone\$' >/dev/null 2>&1" ||
    fail "no window"
  wid=$(xdotool search --onlyvisible --name '^netphone$' | head -n1)
  xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
  # A quit by a chord sent to the window (ctrl+q, alt+F4) can leave its modifier held on the
  # server: the window goes between the key's press and the modifier's release, xdotool
  # stops at the BadWindow error, and every key typed afterwards arrives as Ctrl+key, which
  # types nothing. Let go of them first.
  xdotool keyup ctrl alt shift super
  sleep 0.3
  xdotool type --delay 20 quit_user
  xdotool key Tab
  xdotool type --delay 20 secret1
  xdotool key Return
  # The balance is asked for two seconds after the login screen has gone: the number
  # field has the focus by then.
  wait_for 40 sh -c "[ \$(grep -c 'getmoney.php' '$top/service.log') -gt $balance_count ] ||
    grep -q 'login: refused' '$run/client.log'"
  if grep -q 'login: refused' "$run/client.log"; then
    kill "$client" 2>/dev/null
    wait "$client" 2>/dev/null
    return 1
  fi
  [ "$(count 'getmoney.php')" -gt "$balance_count" ] || fail "no login"
}

# Starts a client in its own home, logs in, calls and waits for the call to be established.
start_call() {
  local before=$established
  start_and_log_in "$1" || start_and_log_in "$1" || fail "no login (refused twice)"
  balance_count=$(count 'getmoney.php')
  xdotool type --delay 40 13912345678
  xdotool key Return
  wait_for 20 sh -c "[ \$(grep -c 'established' '$top/service.log') -gt $before ]" ||
    fail "the call was not established"
  established=$(count 'established$')
}

# Checks that the client has ended, the Bye came and the call was recorded.
check_quit() {
  wait_for 15 sh -c "! kill -0 $client 2>/dev/null" || fail "still running after quit"
  wait "$client" || fail "exit status $?"
  client=""
  [ "$(count 'ended (bye)')" -gt "$byes" ] || fail "no Bye reached the service"
  byes=$(count 'ended (bye)')
  local log="$run/home/Documents/quit_user/CallLog.plist"
  [ -s "$log" ] || fail "no call log"
  python3 "$here/../state/check_calllog.py" "$log" | grep -q '^13912345678' ||
    fail "the call is not in the call log"
  python3 - "$run/heard.wav" <<'PY' || fail "the --audio-out file is not a finished WAV file"
import sys, wave
with wave.open(sys.argv[1]) as w:
    assert w.getnframes() > 0
PY
  echo "ok [$name]"
}


established=0
byes=0
balance_count=0

# The window may go while xdotool still talks to it: its errors then do not count.
quit_by() {
  set +e
  case $1 in
    ctrl-q) xdotool key --window "$wid" ctrl+q ;;
    menu)
      # The menu bar's "netphone" menu, then its one entry.
      xdotool mousemove --window "$wid" 30 10 click 1
      sleep 0.5
      xdotool key Down Return ;;
    tray)
      # The tray icon's menu (显示, 退出), then its last entry.
      local t
      t=$(xdotool search --onlyvisible --class trayer | head -n1)
      eval "$(xdotool getwindowgeometry --shell "$t")"
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
      sleep 0.7
      xdotool key Up Return ;;
    sigterm) kill -TERM "$client" ;;
    sighup) kill -HUP "$client" ;;
  esac
  set -e
}

# With a tray: every path.
start_tray
for path in ctrl-q menu tray sigterm sighup; do
  name="tray, $path"
  start_call "tray-$path"
  quit_by "$path"
  check_quit
done
stop_tray

# Without a tray: closing the window during the call minimises it; quit still quits.
for path in ctrl-q menu sigterm sighup; do
  name="no tray, $path"
  start_call "plain-$path"
  if [ "$path" = sighup ]; then
    xdotool key --window "$wid" alt+F4
    wait_for 5 sh -c "xprop -id $wid WM_STATE | grep -q Iconic" ||
      fail "closing during a call without a tray did not minimise the window ($(window_state))"
    kill -0 "$client" || fail "closing the window ended the client"
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowmap "$wid"
    sleep 0.5
  fi
  quit_by "$path"
  check_quit
done

echo "ok"
