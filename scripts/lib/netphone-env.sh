# Sourced by the scripts that run the programs away from the user's own files and services.
#
#   netphone_scratch_home DIR
#     exports HOME and the XDG folders (config, data, cache, runtime, documents) below DIR
#     and makes them.
#   netphone_start_service BIN DIR [ARGS...]
#     starts netphone-service BIN in the background on free loopback ports, with its
#     database, ready line and log in DIR (accounts.sqlite, service.ready, service.log) and
#     the given arguments; sets service_pid and service_url (http://HOST:PORT). Fails, with
#     the log on stderr, when no ready line comes within 10 s.
#   netphone_start_sound_server
#     starts a user PulseAudio daemon (when installed) with a null sink "spk" as the
#     default sink and its monitor as the default source, and waits until it answers;
#     a silent stream keeps the sink's clock running, as a sound card's does;
#     ALSA's default device goes through the pulse plugin when HOME is a scratch home
#     below NETPHONE_TEST_SCRATCH. Stop it with: pulseaudio --kill
#   trap netphone_stop_all EXIT
#     on exit, stops the service of netphone_start_service and the process whose pid is in
#     $client (when set), and waits for them.

netphone_scratch_home() {
  local dir=$1
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data"
  export XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/run"
  export XDG_DOCUMENTS_DIR="$dir/home/Documents"
  mkdir -p "$XDG_DOCUMENTS_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

netphone_start_service() {
  local bin=$1 dir=$2 http
  shift 2
  rm -f "$dir/service.ready"
  "$bin" --http 127.0.0.1:0 --voip 127.0.0.1:0 --db "$dir/accounts.sqlite" \
    --ready-file "$dir/service.ready" "$@" >/dev/null 2>"$dir/service.log" &
  service_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$dir/service.ready" ] && break
    sleep 0.1
  done
  http=$(sed -n 's/.*"http" *: *"\([^"]*\)".*/\1/p' "$dir/service.ready")
  if [ -z "$http" ]; then
    echo "netphone-service did not start:" >&2
    cat "$dir/service.log" >&2
    return 1
  fi
  service_url="http://$http"
}

netphone_start_sound_server() {
  command -v pulseaudio >/dev/null 2>&1 || return 0
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit \
    --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=spk rate=48000 channels=1" \
    --load=module-always-sink >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-sink spk >/dev/null 2>&1 || true
  pactl set-default-source spk.monitor >/dev/null 2>&1 || true
  # A sound card's clock runs all the time. The null sink's, while nothing plays, runs in
  # blocks of 2 s, and a new stream (a call's playback, and its monitor as the
  # microphone) waits for the end of the current block: up to 2 s of a call's start
  # unplayed and unsent. A silent stream of low latency keeps the sink clocked as a card
  # is; the wait ends once its monitor delivers, the old block being over.
  if command -v pacat >/dev/null 2>&1; then
    pacat --playback --device=spk --rate=8000 --channels=1 --format=s16le --latency-msec=20 \
      --stream-name="sound card clock" </dev/zero >/dev/null 2>&1 &
    timeout 5 parec --device=spk.monitor --rate=8000 --channels=1 --format=s16le \
      --latency-msec=20 2>/dev/null | head -c 320 >/dev/null || true
  fi
  # ALSA's "default" device through the pulse plugin, whether or not the system-wide hook
  # finds the daemon running: PortAudio's default devices then are the null sink and its
  # monitor. Only into the scratch home, never a real one.
  if [ -n "${NETPHONE_TEST_SCRATCH:-}" ] && [ "$HOME" = "$NETPHONE_TEST_SCRATCH/home" ]; then
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
  fi
}

netphone_stop_all() {
  [ -n "${client:-}" ] && kill "$client" 2>/dev/null || true
  [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
