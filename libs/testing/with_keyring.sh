#!/bin/sh
# Runs a command against a throwaway Secret Service: a private D-Bus session with gnome-keyring
# unlocked by a fixed password, its keyring files and sockets in a temporary folder that is removed
# afterwards, so neither the user's keyring nor a desktop session is touched.
#   with_keyring.sh [--new] <command> [args...]
# --new: the daemon has no keyring yet, as on a first login without one: the first secret written
# makes it ask on the display (which it keeps) for the new keyring's password.
# --asking: the login keyring is unlocked as without an option, but the daemon keeps the display, so
# once the keyring is locked again a read makes it ask there for the password ("pass").
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with_keyring.sh: $tool is missing (run scripts/bootstrap)" >&2; exit 1; }
done
mode=unlocked
if [ "${1:-}" = "--new" ]; then mode=new; shift; fi
if [ "${1:-}" = "--asking" ]; then mode=asking; shift; fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvane-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 700 "$scratch"
mkdir -p "$scratch/data" "$scratch/runtime"
chmod 700 "$scratch/runtime"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
if [ "$mode" = new ]; then
  dbus-run-session -- sh -c '
    gnome-keyring-daemon --start --components=secrets >/dev/null
    exec "$@"' keyring-session "$@"
elif [ "$mode" = asking ]; then
  dbus-run-session -- sh -c '
    echo -n pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' keyring-session "$@"
else
  unset DISPLAY WAYLAND_DISPLAY
  dbus-run-session -- sh -c '
    echo -n pass | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' keyring-session "$@"
fi
