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
. "$(dirname "$0")/lib/netphone-env.sh"
printf 'netphone-test' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null

netphone_start_sound_server

exec "$@"
