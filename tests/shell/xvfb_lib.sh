# Shared by the Xvfb tests of the desktop client: polling, the service's log, the window
# manager's state of the client's window, and a tray host. Sourced; the functions read the
# caller's $top (its scratch folder, with service.log), $wid (the client's window) and set
# $tray.

wait_for() {  # wait_for SECONDS COMMAND...: polls the command every 0.1 s
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do "$@" && return 0; sleep 0.1; done
  return 1
}

count() { grep -c "$1" "$top/service.log" || true; }
window_state() { xprop -id "$wid" WM_STATE 2>/dev/null | sed -n 's/.*window state: *//p'; }

start_tray() {
  trayer --edge bottom --align right --widthtype request --height 32 --SetDockType true \
    >"$top/trayer.log" 2>&1 &
  tray=$!
  wait_for 10 xdotool search --class trayer >/dev/null || { echo "no tray host" >&2; exit 1; }
}
stop_tray() { kill "$tray" 2>/dev/null || true; wait "$tray" 2>/dev/null || true; tray=""; }
