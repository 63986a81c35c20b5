#!/usr/bin/env bash
# The real netphone binary under Xvfb with a window manager (openbox), against
# netphone-service, with a tray host (trayer) and without one, and what a screen reader
# finds through the accessibility bus (at-spi2-core, python3-pyatspi):
# - the tab bar shows its focus ring (Shift+Tab from the number field);
# - Space on a call-log row puts its number into the number field;
# - an alert ("号码输入错误.") is at least the content's width, keeps the keyboard after a
#   click on the main window, and Enter dismisses it;
# - closing the window hides it with a tray icon, minimises it without one (the process
#   goes on, a second start brings it back);
# - after 退出登录 nothing under the login screen is showing on the accessibility bus.
# Screenshots of the tab bar's ring and the alert, in Chinese and in English, go to DIR.
# Usage: xvfb_desktop_test.sh NETPHONE_BINARY NETPHONE_SERVICE_BINARY SCREENSHOT_DIR
set -euo pipefail

bin=$1
service_bin=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/netphone-env.sh"
. "$here/xvfb_lib.sh"
for tool in openbox trayer xdotool import /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is missing" >&2; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "skipped: no pyatspi" >&2; exit 77; }
if [ -z "${NETPHONE_XVFB_INNER:-}" ]; then
  export NETPHONE_XVFB_INNER=1
  # A bus of its own for the accessibility registry, when the caller gave none.
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1024x768x24 -r" "$0" "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1024x768x24 -r" "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export LANG=C.UTF-8
unset LC_ALL LC_MESSAGES LANGUAGE
mkdir -p "$shots"
probe() { /usr/bin/python3 "$here/a11y_probe.py" "$@"; }

top=$(mktemp -d /tmp/netphone-desktop.XXXXXX)
wm="" tray="" client="" service_pid="" bus=""
finish() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  [ -n "$bus" ] && kill "$bus" 2>/dev/null || true
  netphone_stop_all
  rm -rf "$top"
}
trap finish EXIT

fail() {
  echo "FAIL [$name]: $*" >&2
  echo "--- client log" >&2; tail -n 40 "$run/client.log" >&2 || true
  echo "--- accessibility tree" >&2; probe dump >&2 || true
  exit 1
}

netphone_scratch_home "$top"
netphone_start_service "$service_bin" "$top" --account desk_user:secret1:5.00 \
  --ring-ms 100 --answer-ms 200 --media silence
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$top/at-spi.log" 2>&1 &
bus=$!
openbox --sm-disable >"$top/openbox.log" 2>&1 &
wm=$!
sleep 0.5

visible() { xdotool search --onlyvisible --name '^netphone$' >/dev/null 2>&1; }
shoot() { import -window "$wid" "$shots/$1.png" || fail "no screenshot $1"; }
# Gives the window the keyboard, and waits until the window manager says it is active (it
# asks again while it is not: a window just brought back may miss the first request).
focus_window() {
  for _ in 1 2 3 4 5; do
    xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
    wait_for 2 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$wid' ]" && break
  done
  sleep 0.3
}

restart_wm() {
  kill "$wm" 2>/dev/null || true
  wait "$wm" 2>/dev/null || true
  openbox --sm-disable >>"$top/openbox.log" 2>&1 &
  wm=$!
  sleep 0.5
}


# Starts a client in its own home (LANG as given) and logs in from the keyboard.
start_and_log_in() {
  run="$top/$1"
  rm -rf "$run"; mkdir -p "$run"
  netphone_scratch_home "$run"
  local before
  before=$(count 'getmoney.php')
  # Calls play and record files: no sound card is needed.
  LANG=$2 NETPHONE_VERBOSE=1 "$bin" --service "$service_url" --audio-out "$run/heard.wav" \
    >"$run/client.log" 2>&1 &
  client=$!
  wait_for 20 visible || fail "no window"
  wid=$(xdotool search --onlyvisible --name '^netphone$' | head -n1)
  focus_window
  # The tray icon comes after the first paint: the client is ready for a close by then.
  wait_for 20 probe text "$3" >/dev/null || fail "no login screen on the accessibility bus"
  # Through the accessibility bus, as a screen reader's user would: a window started after
  # one that was put away does not always get the keyboard under this window manager.
  probe type "$3" desk_user || fail "no account field"
  probe type "$4" secret1 || fail "no password field"
  probe press "$5" || fail "no login button"
  wait_for 40 sh -c "[ \$(grep -c 'getmoney.php' '$top/service.log') -gt $before ]" ||
    fail "no login"
}

# Quits by SIGTERM (every path of quit is tested in xvfb_quit_test.sh): a window shown
# again by a second start does not get the keyboard under this window manager.
quit_client() {
  kill -TERM "$client" 2>/dev/null || true
  wait_for 15 sh -c "! kill -0 $client 2>/dev/null" || fail "still running after quit"
  wait "$client" || true
  client=""
}

# --- With a tray host, in Chinese -------------------------------------------------------
start_tray
name="tray"
start_and_log_in tray C.UTF-8 账号 密码 登录

# A call, so that the call log has a row: typed and dialled with Enter, hung up with Enter.
calls=$(count 'established$')
xdotool type --delay 40 13912345678
xdotool key Return
wait_for 20 sh -c "[ \$(grep -c 'established\$' '$top/service.log') -gt $calls ]" ||
  fail "the call was not established"
xdotool key Return
wait_for 20 sh -c "grep -q 'ended (bye)' '$top/service.log'" || fail "no Bye"
wait_for 10 sh -c "[ -z \"\$(/usr/bin/python3 '$here/a11y_probe.py' text 号码)\" ]" ||
  fail "the number field was not emptied after the call"

# The tab bar's ring: Shift+Tab from the number field.
xdotool key shift+Tab
sleep 0.5
shoot tabbar_focus_zh

# The call log: Ctrl+2, Tab onto the list, Space on its current row.
xdotool key ctrl+2
sleep 0.3
xdotool key Tab
sleep 0.3
xdotool key space
wait_for 10 sh -c "[ \"\$(/usr/bin/python3 '$here/a11y_probe.py' text 号码)\" = 13912345678 ]" ||
  fail "Space on the call-log row did not put its number into the number field"
echo "ok [call-log row by Space]"

# An alert: wide enough, the keyboard's target after a click on the main window.
xdotool key ctrl+a BackSpace
xdotool type --delay 40 12
xdotool key Return
wait_for 10 sh -c "xdotool search --onlyvisible --name '^netphone\$' | wc -l | grep -qx 2" ||
  fail "no alert window"
alert=$(xdotool search --onlyvisible --name '^netphone$' | grep -vx "$wid" | head -n1)
aw=$(xwininfo -id "$alert" | awk '/Width:/ {print $2}')
[ "$aw" -ge 300 ] || fail "the alert is $aw wide"
sleep 0.5
import -window root "$shots/alert_zh.png"
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + 150)) $((Y + 300)) click 1
sleep 0.5
xdotool key Return
wait_for 10 sh -c "[ \$(xdotool search --onlyvisible --name '^netphone\$' | wc -l) -eq 1 ]" ||
  fail "Enter after a click on the main window did not dismiss the alert"
echo "ok [alert]"

# 退出登录: the login screen, and nothing of the pages behind it on the bus.
# The 更多 tab (the third of four), clicked.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove $((X + 187)) $((Y + HEIGHT - 23)) click 1
wait_for 10 probe text 退出登录 >/dev/null || fail "no 退出登录 on the bus"
probe press 退出登录 || fail "退出登录 could not be pressed"
wait_for 15 probe text 账号 >/dev/null || fail "no login screen after 退出登录"
sleep 0.5
probe covered || fail "the pages show behind the login screen"
echo "ok [nothing behind the login screen]"
# Closing with a tray icon hides the window; a second start brings it back.
focus_window
xdotool key alt+F4
wait_for 10 sh -c "xwininfo -id $wid | grep -q IsUnMapped" ||
  fail "closing with a tray did not hide the window ($(window_state))"
kill -0 "$client" || fail "closing the window ended the client"
timeout 10 "$bin" --service "$service_url" || fail "the second start failed"
wait_for 10 sh -c "xwininfo -id $wid | grep -q IsViewable" ||
  fail "a second start did not bring the window back"
echo "ok [close with a tray]"

quit_client
stop_tray

# --- Without a tray host ---------------------------------------------------------------
name="no tray"
restart_wm
start_and_log_in plain C.UTF-8 账号 密码 登录
focus_window
xdotool key alt+F4
wait_for 10 sh -c "xprop -id $wid WM_STATE | grep -q Iconic" ||
  fail "closing without a tray did not minimise the window ($(window_state))"
kill -0 "$client" || fail "closing the window ended the client"
timeout 10 "$bin" --service "$service_url" || fail "the second start failed"
wait_for 10 sh -c "xprop -id $wid WM_STATE | grep -q Normal" ||
  fail "a second start did not bring the minimised window back ($(window_state))"
echo "ok [close without a tray]"
quit_client

# --- English: the ring and the alert ---------------------------------------------------
name="english"
restart_wm
start_and_log_in english en_US.UTF-8 Account Password "Log in"
xdotool key shift+Tab
sleep 0.5
shoot tabbar_focus_en
xdotool key Tab
xdotool type --delay 40 12
xdotool key Return
wait_for 10 sh -c "xdotool search --onlyvisible --name '^netphone\$' | wc -l | grep -qx 2" ||
  fail "no alert window"
sleep 0.5
import -window root "$shots/alert_en.png"
xdotool key Return
quit_client
echo "ok"
