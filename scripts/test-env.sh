#!/usr/bin/env bash
# Runs a command inside the environment the tests need:
#   - a private D-Bus session with an unlocked gnome-keyring (Secret Service),
#   - a user PulseAudio daemon with a null sink "spk" as default sink, its monitor
#     as default source (PortAudio reaches it through ALSA's pulse plugin),
#   - fresh XDG folders, QT_QPA_PLATFORM=offscreen, and the C.UTF-8 locale, so that the
#     programs speak their default language (Chinese) whatever the machine's locale is;
#     tests of another language set LANG for their own processes.
# Usage: scripts/test-env.sh COMMAND [ARGS...]
set -euo pipefail

if [ -z "${NETPHONE_TEST_ENV_INNER:-}" ]; then
  scratch=$(mktemp -d /tmp/netphone-test.XXXXXX)
  export NETPHONE_TEST_SCRATCH="$scratch"
  . "$(dirname "$0")/lib/netphone-env.sh"
  netphone_scratch_home "$scratch"
  export QT_QPA_PLATFORM=offscreen
  export LANG=C.UTF-8 LC_ALL=C.UTF-8
  unset LANGUAGE LC_MESSAGES
  export NETPHONE_TEST_ENV_INNER=1
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  # PulseAudio lives outside the D-Bus session; stop it and drop the scratch folder.
  pulseaudio --kill >/dev/null 2>&1 || true
  rm -rf "$scratch"
  exit $status
fi

# Inside the D-Bus session.
printf 'netphone-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null

if command -v pulseaudio >/dev/null 2>&1; then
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
  # ALSA's "default" device through the pulse plugin, whether or not the system-wide hook
  # finds the daemon running: PortAudio's default devices then are the null sink and its
  # monitor. Only into the scratch home, never a real one.
  if [ -n "${NETPHONE_TEST_SCRATCH:-}" ] && [ "$HOME" = "$NETPHONE_TEST_SCRATCH/home" ]; then
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
  fi
fi

exec "$@"
