#!/usr/bin/env bash
# Makes the Debian package with CPack from the already built tree, unpacks it
# into a scratch root with dpkg-deb -x and checks what a user gets: both
# programs run (--version, --help), the desktop entry, AppStream metainfo,
# manual pages, bash completions and user units are valid, every option of
# --help is documented and completed, and lintian reports no error or warning.
#   package_test.sh BUILD_DIR VERSION
set -uo pipefail

build=$1
version=$2
work=$build/packaging-test
root=$work/root
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"

# --- the package
if ! (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb=$work/corvalin-host_${version}_${arch}.deb
if [ ! -f "$deb" ]; then
  ls "$work"
  echo "FAIL: no $deb"
  exit 1
fi
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = corvalin-host ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libgnutls30 libngtcp2-crypto-gnutls2 libxcb1; do
  [[ $depends == *"$library "* ]] || fail "Depends lacks $library (computed: $depends)"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *avahi-daemon* ]] || fail "avahi-daemon is not recommended"
[[ $depends != *avahi-daemon* ]] || fail "avahi-daemon is a hard dependency"

id=app.corvalin.Host
expected=(
  usr/bin/corvalin-host
  usr/bin/corvalin-device
  usr/bin/corvalin-viewer
  usr/share/applications/$id.desktop
  usr/share/applications/app.corvalin.Viewer.desktop
  usr/share/icons/hicolor/scalable/apps/app.corvalin.Viewer.svg
  usr/share/icons/hicolor/48x48/apps/app.corvalin.Viewer.png
  usr/share/man/man1/corvalin-viewer.1.gz
  usr/share/metainfo/$id.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/$id.svg
  usr/share/man/man1/corvalin-host.1.gz
  usr/share/man/man1/corvalin-device.1.gz
  usr/share/bash-completion/completions/corvalin-host
  usr/share/bash-completion/completions/corvalin-device
  usr/lib/systemd/user/corvalin-host.service
  usr/lib/systemd/user/corvalin-host-headless.service
  usr/share/doc/corvalin-host/copyright
  usr/share/doc/corvalin-host/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for path in "${expected[@]}"; do
  [ -f "$root/$path" ] || fail "missing $path"
done
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || continue
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

# --- the programs run from the unpacked root
for program in corvalin-host corvalin-device corvalin-viewer; do
  binary=$root/usr/bin/$program
  out=$("$binary" --version 2>&1)
  status=$?
  [ $status = 0 ] || fail "$program --version exited $status"
  [[ $out =~ ^$program\ ${version//./\\.}(\ \(git\ [^\)]+\))?$ ]] || fail "$program --version printed: $out"
  help=$("$binary" --help 2>&1)
  status=$?
  [ $status = 0 ] || fail "$program --help exited $status"
  [[ $help == "Usage: $program"* ]] || fail "$program --help printed: ${help:0:80}"
  printf '%s\n' "$help" >"$work/$program.help"
done
"$root/usr/bin/corvalin-host" --no-such-option >/dev/null 2>&1
[ $? = 2 ] || fail "a wrong command line does not exit 2"

# --- desktop entry: Debian 12's validator has no complaint at all (it
# does not know SingleMainWindow, so the entry says it the GNOME way).
desktop=$root/usr/share/applications/$id.desktop
complaints=$(desktop-file-validate "$desktop" 2>&1)
[ $? = 0 ] && [ -z "$complaints" ] || fail "desktop-file-validate: $complaints"
for key in Name GenericName Comment Icon Categories Keywords StartupNotify StartupWMClass X-GNOME-SingleWindow; do
  grep -q "^$key=" "$desktop" || fail "desktop entry lacks $key"
done
grep -qx "Icon=$id" "$desktop" || fail "desktop entry icon is not $id"
# The panel's window carries WM_CLASS corvalin-host (the panel test checks
# that side): task bars group it with this entry by that name.
grep -qx "StartupWMClass=corvalin-host" "$desktop" || fail "desktop entry's StartupWMClass is not corvalin-host"

# The viewer's entry opens pairing links handed to it from elsewhere.
viewer_desktop=$root/usr/share/applications/app.corvalin.Viewer.desktop
complaints=$(desktop-file-validate "$viewer_desktop" 2>&1)
[ $? = 0 ] && [ -z "$complaints" ] || fail "desktop-file-validate (viewer): $complaints"
grep -qx "MimeType=x-scheme-handler/corvalin;" "$viewer_desktop" || fail "viewer entry does not handle corvalin: links"
grep -qx "Exec=corvalin-viewer %u" "$viewer_desktop" || fail "viewer entry does not pass the link"

# --- AppStream
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || fail "appstreamcli validate: $(cat "$work/appstream.log")"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo release is not $version"

# --- manual pages render without warnings
for program in corvalin-host corvalin-device corvalin-viewer; do
  page=$root/usr/share/man/man1/$program.1.gz
  MANWIDTH=100 man --warnings -l "$page" >"$work/$program.man" 2>"$work/$program.man.err" || fail "man -l $program"
  [ -s "$work/$program.man.err" ] && fail "man -l $program warns: $(cat "$work/$program.man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT; do
    grep -q "^$section" "$work/$program.man" || fail "$program(1) lacks $section"
  done
done

# --- every option (and every command) of --help is in the manual and the
# completion
complete_words() {  # program words...
  local program=$1
  shift
  bash -c '
    source /usr/share/bash-completion/bash_completion || exit 1
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    f=$(complete -p "${COMP_WORDS[0]}" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
    "$f"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/$program" "$program" "$@"
}
for program in corvalin-host corvalin-device; do
  options=$(grep -o -- '--[a-z][a-z-]*' "$work/$program.help" | sort -u)
  [ -n "$options" ] || fail "$program --help lists no options"
  completed=$(complete_words "$program" --)
  for option in $options; do
    grep -qE -- "^ *(-[a-zA-Z], )?$option\b" "$work/$program.man" || fail "$program(1) does not describe $option"
    grep -qx -- "$option" <<<"$completed" || fail "bash completion of $program lacks $option"
  done
done
commands=$(sed -n '/^Commands:/,/^$/p' "$work/corvalin-device.help" | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "corvalin-device --help lists no commands"
completed=$(complete_words corvalin-device "")
for command in $commands; do
  grep -q "^ *$command\b" "$work/corvalin-device.man" || fail "corvalin-device(1) does not describe $command"
  grep -qx "$command" <<<"$completed" || fail "bash completion of corvalin-device lacks $command"
done
[ "$(complete_words corvalin-host --confirm "")" = $'ask\nallow\ndeny' ] || fail "completion of --confirm"

# --- user units. systemd finds the bare ExecStart name in /usr/bin once
# installed; here it is pointed at the unpacked copy.
mkdir -p "$work/units" "$work/runtime"
chmod 700 "$work/runtime"
for unit in corvalin-host.service corvalin-host-headless.service; do
  source=$root/usr/lib/systemd/user/$unit
  grep -q '^ExecStart=corvalin-host\b' "$source" || fail "$unit: ExecStart is not the bare program name"
  sed "s|^ExecStart=corvalin-host|ExecStart=$root/usr/bin/corvalin-host|" "$source" >"$work/units/$unit"
done
grep -qx 'PartOf=graphical-session.target' "$root/usr/lib/systemd/user/corvalin-host.service" || fail "unit not part of the session"
grep -qx 'After=graphical-session.target' "$root/usr/lib/systemd/user/corvalin-host.service" || fail "unit not after the session"
grep -qx 'Restart=on-failure' "$root/usr/lib/systemd/user/corvalin-host.service" || fail "unit does not restart on failure"
for unit in "$root"/usr/lib/systemd/user/*.service; do
  grep -q '^PrivateTmp=yes' "$unit" && fail "$unit: PrivateTmp hides the X socket"
  # In a user service ProtectSystem works only together with PrivateUsers.
  grep -qx 'ProtectSystem=strict' "$unit" && ! grep -qx 'PrivateUsers=yes' "$unit" && fail "$unit: ProtectSystem without PrivateUsers"
done
verify=$(cd "$work/units" && MANPATH=$root/usr/share/man XDG_RUNTIME_DIR=$work/runtime \
           systemd-analyze verify --user ./corvalin-host.service ./corvalin-host-headless.service 2>&1)
status=$?
[ $status = 0 ] && [ -z "$verify" ] || fail "systemd-analyze verify ($status): $verify"

# --- lintian: no error or warning (the informational tags that remain are
# overridden with reasons in the package itself)
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package $deb: all checks passed"
