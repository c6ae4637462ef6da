#!/usr/bin/env bash
# Runs corvalin-host inside the sandbox its user units ask systemd for, built
# by hand: the whole file system read-only except the host's config, state
# and runtime folders (ProtectSystem=strict + ReadWritePaths), a user
# namespace that maps only the user (PrivateUsers), no new privileges, as an
# unprivileged user whose X server is a private Xvfb reached through its
# socket in the read-only /tmp and a cookie in ~/.Xauthority. Checks that the
# host reaches the X server, writes its identity and log, and says goodbye on
# SIGTERM with status 0. Needs root to build the sandbox; skipped (77)
# otherwise.
#   sandbox_test.sh CORVALIN_HOST_BINARY
set -uo pipefail

host_binary=$1
[ "$(id -u)" = 0 ] || { echo "not root: cannot build the sandbox"; exit 77; }
for tool in unshare setpriv Xvfb xauth mcookie; do
  command -v "$tool" >/dev/null || { echo "no $tool"; exit 77; }
done

user=65534
work=$(mktemp -d /tmp/corvalin-sandbox.XXXXXX)
xvfb=
host=
cleanup() {
  [ -n "$host" ] && kill -KILL "$host" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
runtime=$work/runtime
mkdir -p "$home/.config/corvalin" "$home/.local/state/corvalin" "$runtime" "$work/bin"
cp "$host_binary" "$work/bin/corvalin-host"
chmod 755 "$work" "$work/bin"
chmod 700 "$runtime"

# A private X server that wants the cookie and listens on its /tmp socket
# only (no abstract socket, which would bypass the read-only /tmp).
cookie=$(mcookie)
xauth -q -f "$work/server-auth" add :0 . "$cookie" 2>/dev/null
Xvfb -displayfd 3 -noreset -nolisten tcp -nolisten local -auth "$work/server-auth" \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=:$(tr -d '\n' <"$work/display")
[ "$display" != ":" ] || { cat "$work/xvfb.log"; echo "FAIL: Xvfb did not start"; exit 1; }
xauth -q -f "$home/.Xauthority" add "$display" . "$cookie" 2>/dev/null
chown -R "$user:$user" "$home" "$runtime"
chmod 600 "$home/.Xauthority"

# The sandbox: a private mount namespace with everything read-only but the
# three folders, then the user's own credentials, no new privileges and a
# user namespace mapping only that user. Each step execs the next, so $! is
# the host itself.
unshare --mount --propagation private sh -c '
  set -e
  for d in "$1/.config/corvalin" "$1/.local/state/corvalin" "$2"; do mount --bind "$d" "$d"; done
  mount -o remount,bind,ro /
  if touch "$1/probe" 2>/dev/null; then echo "the sandbox is writable"; exit 3; fi
  exec setpriv --reuid="$3" --regid="$3" --clear-groups --no-new-privs \
    unshare --user --map-current-user \
    env -i HOME="$1" XDG_RUNTIME_DIR="$2" DISPLAY="$4" PATH=/usr/bin:/bin \
    "$5" --headless --confirm deny --port 0 --listen 127.0.0.1' \
  sandbox "$home" "$runtime" "$user" "$display" "$work/bin/corvalin-host" \
  </dev/null >"$work/host.out" 2>&1 &
host=$!

for _ in $(seq 200); do
  grep -q "Ready on UDP port" "$work/host.out" && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
kill -TERM "$host" 2>/dev/null
wait "$host"
status=$?
host=

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ $status = 0 ] || fail "exit status $status after SIGTERM"
grep -q "Ready on UDP port" "$work/host.out" || fail "the listener never became ready"
# The console says what a person needs; the detail is in the log file.
grep -q "no window system" "$work/host.out" "$home/.local/state/corvalin/server.log" &&
  fail "the X server was not reached"
grep -q "stopping" "$work/host.out" || fail "no goodbye on SIGTERM"
[ -s "$home/.local/state/corvalin/server.log" ] || fail "no log in \$XDG_STATE_HOME/corvalin"
[ -f "$home/.config/corvalin/app.corvalin.identity.key" ] || fail "no identity in \$XDG_CONFIG_HOME/corvalin"
if [ $failures -gt 0 ]; then
  echo "--- host output"
  cat "$work/host.out"
  exit 1
fi
echo "host ran in the sandbox: X reached, identity and log written, exit 0 on SIGTERM"
