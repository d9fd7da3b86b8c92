#!/bin/sh
# Runs a test program inside a private D-Bus session with an unlocked secret service of its
# own, HOME and XDG_RUNTIME_DIR in a temporary folder. MIVORA_SECRET_SERVICE tells the program
# "private" when the service runs, otherwise why it could not be started.
set -u
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/runtime"
export XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    MIVORA_SECRET_SERVICE="$tool is not installed" "$@"
    exit $?
  fi
done

# The keyring's password comes on stdin; the daemon forks and answers on the private bus.
dbus-run-session -- sh -c '
  if printf "%s" mivora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    export MIVORA_SECRET_SERVICE=private
  else
    export MIVORA_SECRET_SERVICE="gnome-keyring-daemon did not start"
  fi
  exec "$@"' sh "$@"
exit $?
