#!/usr/bin/env bash
# Installs the build into a temporary folder (DESTDIR), sets the installation
# up under a root of its own, and runs the installed programs against a
# simulated card through pcscd, as root and as a normal user (nobody), and
# reads what the console's and vrlDiag's windows show. Every
# file a program opens (strace) and every library it maps must come from the
# installation or the system, never from the build or the source tree. The
# setup runs again (nothing changes), and its undo leaves the machine store
# exactly as it was before, with a seed that holds values the setup rewrites
# and a registration it replaces. A damaged store and a foreign file in a
# library link's place stop the setup before it changes anything.
#
#   scripts/install-test.sh BUILD_DIR CARD_BRIDGE PCSC_WAIT PERSONALISE
#
# Exit code 77 (skipped): not root, or pcscd lists no virtual reader.
set -euo pipefail

build=$(cd "$1" && pwd)
bridge=$2 pcsc_wait=$3 personalise=$4
source=$(cd "$(dirname "$0")/.." && pwd)
reader="Virtual PCD 00 00"

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "the setup writes the machine store, which only root changes"
for tool in strace Xvfb dbus-run-session xdotool; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh)"
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  fail "the accessibility bus's Python binding is not installed (scripts/install-deps.sh)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/videvov-install.XXXXXX")
case "$tmp/" in "$source"/* | "$build"/*) fail "the temporary folder $tmp lies in the tree" ;; esac
pids=()   # what cleanup ends: the card bridge, the program under test
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${VIDEVOV_KEEP_INSTALL:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT

# ---- install ----------------------------------------------------------------
stage=$tmp/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/videvov >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install"; }
prefix=$stage/opt/videvov
# Only below the prefix: no links into a root, no autostart entries in /etc.
outside=$(cd "$stage" && find . -mindepth 1 ! -path ./opt ! -path './opt/videvov' ! -path './opt/videvov/*' | head -3)
[ -z "$outside" ] || fail "cmake --install --prefix /opt/videvov wrote outside the prefix: $outside"
for entry in vrlSysTray vrlCertPropUI; do
  [ -f "$prefix/etc/xdg/autostart/$entry.desktop" ] || fail "no autostart entry $entry below the prefix"
done
grep -v "^/opt/videvov/" "$build/install_manifest.txt" | head -3 | grep . &&
  fail "the install manifest lists files outside the prefix"
for entry in "$prefix"/share/applications/*.desktop "$prefix"/etc/xdg/autostart/*.desktop; do
  desktop-file-validate "$entry" || fail "desktop entry $entry"
done
# Each program and library: no run path into the tree, and the C library
# among those it needs (the Debian package's lintian check).
for file in "$prefix"/bin/* "$prefix"/lib/videvov/*; do
  dynamic=$(readelf -d "$file" 2>/dev/null) || continue
  if grep -E 'R(UN)?PATH' <<<"$dynamic" | grep -qF -e "$build" -e "$source"; then
    fail "$file keeps a run path into the tree"
  fi
  grep -qF '[libc.so.6]' <<<"$dynamic" || fail "$file is not linked against the C library"
done
root=$tmp/root  # the staged installation's own root, set up from the stage

# ---- set up -----------------------------------------------------------------
export VIDEVOV_ROOT=$root VIDEVOV_LOGON_SOURCE=unix QT_QPA_PLATFORM=offscreen
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/data
unset VIDEVOV_RESOURCES VIDEVOV_CONTROL_PATH VIDEVOV_ASSISTANT VIDEVOV_SESSION
# A sanitizer build: LeakSanitizer cannot run under strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
chmod 755 "$tmp"  # the normal user's programs reach the installation and the root
cd "$tmp"
machine=$root/registry/machine.reg
mkdir -p "$root/registry"
# The seed: a value the setup must neither change nor remove (LogLevel),
# values it rewrites (PKCS#11DLL, Logon), and an older registration of a
# class it registers anew.
clsid='{CF4F4A82-1B3D-417E-B6B8-074D6F8BB52A}'
cat >"$machine" <<SEED
# Videvov registry store, format 1

[SOFTWARE\\Classes\\CLSID\\$clsid\\InprocServer32]
=sz:/opt/older/lib/libvrlCPKCS12.so
ThreadingModel=sz:Apartment

[SOFTWARE\\Vorlent\\Videvov\\CK]
LogLevel=dword:00000003
PKCS%2311DLL=sz:/opt/older/lib/libvrlCk.so

[SOFTWARE\\Vorlent\\Videvov\\CertProp]
Logon=sz:OlderStartExport
SEED
# In the store's own form: a change made and taken back rewrites the file.
"$prefix/bin/vrlCAMTimeout" '1|5' && "$prefix/bin/vrlCAMTimeout" D || fail "vrlCAMTimeout on the seed"
grep -qF 'Logon=sz:OlderStartExport' "$machine" || { cat "$machine"; fail "the seed does not parse"; }
cp "$machine" "$tmp/seed.reg"

# A help option changes nothing; msiAssist says how it is used.
for tool in vrlCSPReg vrlCAMTimeout; do
  "$prefix/bin/$tool" --help >"$tmp/help.out" 2>&1 || fail "$tool --help: exit code $?"
  grep -qi usage "$tmp/help.out" || fail "$tool --help says nothing"
  cmp -s "$machine" "$tmp/seed.reg" || fail "$tool --help changed the machine store"
done
"$prefix/bin/msiAssist" >"$tmp/msiassist.out" 2>&1 || true
grep -qF '/RegServer' "$tmp/msiassist.out" || fail "msiAssist without a switch does not say how to use it"

# A foreign file in a library link's place: the setup stops, names it, changes nothing.
mkdir -p "$root/lib" && echo foreign >"$root/lib/libvrlCsp.so"
if "$prefix/bin/videvov-setup" 2>"$tmp/setup.err"; then fail "the setup ran over a foreign libvrlCsp.so"; fi
grep -qF "$root/lib/libvrlCsp.so" "$tmp/setup.err" || { cat "$tmp/setup.err"; fail "the setup did not name the foreign file"; }
cmp -s "$machine" "$tmp/seed.reg" || fail "the setup changed the store before it stopped at the foreign file"
[ "$(ls -A "$root/lib")" = libvrlCsp.so ] || fail "the setup made links before it stopped at the foreign file"
rm -r "$root/lib"

"$prefix/bin/videvov-setup" || fail "videvov-setup"
for expected in 'LogLevel=dword:00000003' 'Logon=sz:SCardStartCertExport' 'Lock=sz:SCardSuspendCertExport' \
                'Image Path=sz:vrlCsp' "PKCS%2311DLL=sz:$prefix/lib/videvov/libvrlCk.so" \
                "Path=sz:$prefix/bin/vrlKSV" "Path=sz:$root/lib/libvrlCPKCS12.so" 'Minutes=dword:0000000f' \
                '[SOFTWARE\Vorlent\Videvov\KSV\User\CardTab]' \
                '[SOFTWARE\Microsoft\Cryptography\Calais\SmartCards\Kessmoor Morvalis 4K]' \
                '[SOFTWARE\Classes\PKCS12COM.PKCS12]' '[SOFTWARE\Classes\msiAssist.Shell]'; do
  grep -qiF -- "$expected" "$machine" || fail "the setup wrote no \"$expected\""
done
! grep -qF -e "$build" -e "$source" "$machine" || fail "a machine setting points into the tree"
! grep -qF -e /opt/older/lib/libvrlCPKCS12.so -e OlderStartExport "$machine" || fail "the setup kept an older registration"
[ "$(readlink "$root/lib/libwinscard.so")" = "$prefix/lib/videvov/libwinscard.so" ] ||
  fail "libwinscard.so is not linked to the installation"
for shared in winmsg tray iop/readers certstore/users registry/users fonts; do
  [ "$(stat -c %a "$root/$shared")" = 1777 ] || fail "the setup did not make $root/$shared a shared folder"
done
[ "$(stat -c %u:%a "$machine")" = 0:644 ] || fail "the machine store is not root's alone"
cp "$machine" "$tmp/after-setup.reg"
"$prefix/bin/videvov-setup" || fail "videvov-setup, second run"
cmp -s "$machine" "$tmp/after-setup.reg" || { diff "$tmp/after-setup.reg" "$machine"; fail "a second setup changed the machine store"; }

# A damaged machine store: both say so and name it, change nothing, keep the list.
cp "$root/setup/added" "$tmp/added"
printf '[unterminated\n' >>"$machine"
cp "$machine" "$tmp/damaged.reg"
for run in "" --undo; do
  if "$prefix/bin/videvov-setup" $run 2>"$tmp/setup.err"; then fail "videvov-setup $run ran over a damaged store"; fi
  grep -qF "the machine store $machine is damaged" "$tmp/setup.err" || { cat "$tmp/setup.err"; fail "videvov-setup $run: no word of the damaged store"; }
  cmp -s "$machine" "$tmp/damaged.reg" || fail "videvov-setup $run changed the damaged store"
  cmp -s "$root/setup/added" "$tmp/added" || fail "videvov-setup $run changed its list"
  [ -L "$root/lib/libvrlCk.so" ] || fail "videvov-setup $run removed the links"
done
cp "$tmp/after-setup.reg" "$machine"

# The package's prerm: a failed undo fails the removal.
setup_path=$(sed -n 's|^ *\(/[^ ]*videvov-setup\) --undo.*|\1|p' "$build/debian/prerm")
[ -n "$setup_path" ] || fail "the package's prerm runs no undo"
printf '#!/bin/sh\necho "videvov-setup: the undo failed" >&2\nexit 1\n' >"$tmp/failing-setup"
chmod +x "$tmp/failing-setup"
sed "s|$setup_path|$tmp/failing-setup|" "$build/debian/prerm" >"$tmp/prerm"
if sh "$tmp/prerm" remove 2>/dev/null; then fail "the package's prerm hides a failed undo"; fi
# Its postrm purge: the state folders and a machine store without a key go, and the root with them.
purged=$tmp/purged
mkdir -p "$purged/registry" "$purged/lib" "$purged/tray" "$purged/iop/readers"
printf '# Videvov registry store, format 1\n\n' >"$purged/registry/machine.reg"
sed "s|^root=.*|root=$purged|" "$build/debian/postrm" >"$tmp/postrm"
sh "$tmp/postrm" purge || fail "the package's postrm purge"
[ ! -e "$purged" ] || fail "the package's purge left $(find "$purged" | head -3)"

# ---- undo ---------------------------------------------------------------------
"$prefix/bin/videvov-setup" --undo || fail "videvov-setup --undo"
cmp -s "$machine" "$tmp/seed.reg" || { diff "$tmp/seed.reg" "$machine"; fail "the undo did not leave the store as it was before the setup"; }
[ -z "$(ls -A "$root/lib" 2>/dev/null)" ] || fail "the undo left links in $root/lib"
[ ! -e "$root/setup" ] || fail "the undo left $root/setup"
# Set up again after the undo: the same store as the first time.
"$prefix/bin/videvov-setup" || fail "videvov-setup after its undo"
cmp -s "$machine" "$tmp/after-setup.reg" || { diff "$tmp/after-setup.reg" "$machine"; fail "setup, undo and setup differ from one setup"; }
echo "ok setup, its second run, its undo, a damaged store and a foreign file"

# ---- the card -----------------------------------------------------------------
exec 9>>/tmp/videvov-vpcd.lock
flock 9
"$pcsc_wait" "$reader" exists 2 || skip "pcscd with the virtual reader \"$reader\" is not running"
"$pcsc_wait" "$reader" absent 10 || fail "another card program holds the virtual reader"
# The installed card tools, as the README tells a person to use them: the
# card bridge puts an image into the virtual reader, and takes the previous
# one out first.
bridge_pid=""
insert_card() { # IMAGE
  if [ -n "$bridge_pid" ]; then
    kill "$bridge_pid" && wait "$bridge_pid" 2>/dev/null || true
    exec 8<&-
    "$pcsc_wait" "$reader" absent 10 || fail "the card bridge did not take the card out"
  fi
  rm -f "$tmp/bridge.out" && mkfifo "$tmp/bridge.out"
  "$prefix/bin/vrlCardBridge" --image "$1" >"$tmp/bridge.out" 9>&- &
  bridge_pid=$!
  pids+=("$bridge_pid")
  exec 8<"$tmp/bridge.out"
  local event
  read -r -t 10 event <&8 && [ "$event" = inserted ] || fail "the card bridge did not insert $1"
  "$pcsc_wait" "$reader" present 10 || fail "no card in the virtual reader"
}
VIDEVOV_ROOT=$tmp/personalise "$prefix/bin/vrlPersonalise" "$tmp/card.img" >/dev/null || fail "vrlPersonalise"
insert_card "$tmp/card.img"

# ---- the programs ---------------------------------------------------------------
# The files a trace opened or looked at, and the program's own maps, must not
# name the tree.
check_tree() { # NAME FILE...
  local name=$1; shift
  if grep -hF -e "$build" -e "$source" "$@" | grep -v 'execve(' | head -3 | grep .; then
    fail "$name reaches into the tree"
  fi
}

# Starts an installed GUI program under strace; it must stay up until each
# pattern shows in its trace (and CONDITION holds), mapping the installation's
# libraries.
# With as_user set (a uid), the program runs as that user, with a home and a
# runtime folder of its own, as a session's autostart starts it.
as_user=""
run_gui() { # PROGRAM CONDITION PATTERN...
  local program=$1 condition=$2; shift 2
  local run=("$prefix/bin/$program")
  if [ -n "$as_user" ]; then
    run=(setpriv --reuid="$as_user" --regid="$as_user" --clear-groups
         env HOME="$tmp/home-$as_user" XDG_RUNTIME_DIR="$tmp/run-$as_user" XDG_DATA_HOME="$tmp/home-$as_user/data"
         "$prefix/bin/$program")
  fi
  rm -f "$tmp/$program.pid"
  strace -f -qq -e trace=%file,connect -o "$tmp/$program.trace" \
    sh -c 'echo $$ >"$0.pid"; exec "$@"' "$tmp/$program" "${run[@]}" >"$tmp/$program.out" 2>&1 8<&- 9>&- &
  local tracer=$! pid="" found
  for _ in $(seq 100); do [ -s "$tmp/$program.pid" ] && pid=$(cat "$tmp/$program.pid") && break; sleep 0.1; done
  [ -n "$pid" ] || fail "$program did not start"
  pids+=("$pid")
  for pattern in "$@" ""; do
    found=""
    for _ in $(seq 200); do
      if [ -n "$pattern" ]; then
        grep -qF -- "$pattern" "$tmp/$program.trace" && { found=1; break; }
      elif eval "$condition"; then
        found=1; break
      fi
      kill -0 "$pid" 2>/dev/null || { cat "$tmp/$program.out"; fail "$program ended"; }
      sleep 0.1
    done
    [ -n "$found" ] || { cat "$tmp/$program.out"; fail "$program: never ${pattern:-$condition}"; }
  done
  sleep 1
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/$program.out"; fail "$program ended"; }
  cp "/proc/$pid/maps" "$tmp/$program.maps"
  kill "$pid" 2>/dev/null || true
  wait "$tracer" 2>/dev/null || true
  grep -qF "$prefix/lib/videvov/" "$tmp/$program.maps" || fail "$program maps no library of the installation"
  check_tree "$program" "$tmp/$program.trace" "$tmp/$program.maps"
  echo "ok $program${as_user:+ as user $as_user}"
}

# The lines from "== NAME" to "== end" in OUT: the report of a diagnostic
# call, or what a window showed.
report() { sed -n "/^== $2\$/,/^== end\$/p" "$1"; }

# What the windows show, read from outside the program: it runs on a display
# of its own (Xvfb) in a session of its own (a private session bus), as its
# user, and scripts/window-text.py reads its windows through the
# accessibility bus and clicks in them as a person would. OUT gets what the
# steps print. The display's number is one that others seldom use; Xvfb
# says it when it is ready, and ends at once on a number in use.
display="" xvfb=""
for number in $(seq $((400 + $$ % 400)) $((415 + $$ % 400))); do
  rm -f "$tmp/display" && mkfifo "$tmp/display"
  Xvfb ":$number" -displayfd 7 -noreset -screen 0 1280x1024x24 -nolisten tcp 7>"$tmp/display" >"$tmp/xvfb.log" 2>&1 8<&- 9>&- &
  xvfb=$!
  if read -r -t 10 display <"$tmp/display"; then pids+=("$xvfb"); break; fi
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
done
[ -n "$display" ] || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
show_window() { # OUT PROGRAM STEP...
  local out=$1 program=$2; shift 2
  local run=(env)
  [ -z "$as_user" ] || run=(setpriv --reuid="$as_user" --regid="$as_user" --clear-groups
                            env HOME="$tmp/home-$as_user" XDG_RUNTIME_DIR="$tmp/run-$as_user" XDG_DATA_HOME="$tmp/home-$as_user/data")
  "${run[@]}" DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    dbus-run-session -- sh -c 'program=$1 script=$2; shift 2
      "$program" >&2 & pid=$!
      /usr/bin/python3 "$script" "$pid" 30 "$@"; status=$?
      kill "$pid" 2>/dev/null; wait "$pid"; exit "$status"' sh "$prefix/bin/$program" "$source/scripts/window-text.py" "$@" \
    >"$out" 2>"$out.err" 8<&- 9>&- || {
      cat "$out" "$out.err"
      kill -0 "$xvfb" 2>/dev/null || { cat "$tmp/xvfb.log"; echo "Xvfb on :$display has ended"; }
      fail "$program${as_user:+ as user $as_user}: its window did not show what the test waits for (above)"
    }
}
# The console shows the User style's pages, the Digital IDs page's stores
# and the first reader (READER).
# vrlDiag's Summary Information names the system, the suite's version and
# pcsc-lite; its file checks find every file of the installation, and name
# the four the suite does not make.
check_windows() { # READER
  local who=${as_user:+ as user $as_user} out=$tmp/window${as_user:+-$as_user} tabs page
  show_window "$out.ksv" vrlKSV "show:page tab: Digital IDs"
  tabs=$(report "$out.ksv" "page tab: Digital IDs" | sed -n 's/^page tab: //p' | paste -sd,)
  [ "$tabs" = "Digital IDs,Card,PIN" ] || { cat "$out.ksv"; fail "the console$who shows the tabs \"$tabs\""; }
  ! grep -q "No page of the console" "$out.ksv" || { cat "$out.ksv"; fail "the console$who says it has no page"; }
  grep -qxF "combo box: $1" "$out.ksv" || { cat "$out.ksv"; fail "the console$who does not show the reader $1"; }
  grep -q '^row: My Computer' "$out.ksv" || { cat "$out.ksv"; fail "the console's Digital IDs page$who shows no store"; }
  local top="Vorlent Inc." middleware="Vorlent Inc.>Videvov Client Software" pcsc="Vorlent Inc.>PC/SC Environment"
  show_window "$out.diag" vrlDiag "open:$top>Diagnostics" "click:$top>Summary Information" "show:row: Operating System" \
    "open:$top>Quick Checks" "open:$middleware" "click:$middleware>File Checks" "show:is not part of this installation" \
    "open:$pcsc" "click:$pcsc>File Checks" "show:libpcsclite"
  page=$(report "$out.diag" "row: Operating System")
  grep -q '^row: Operating System | [A-Z]' <<<"$page" && grep -qx 'row: Videvov Client | 1\.0\.0\.0' <<<"$page" &&
    grep -q '^row: pcsc-lite | [0-9]' <<<"$page" || { echo "$page"; fail "vrlDiag's Summary Information$who"; }
  # The rows of the page's list: the tree of pages follows it.
  page=$(report "$out.diag" "is not part of this installation" | sed -n '/^tree: Name | Current Version/,/^tree: /p' | grep '^row: ')
  ! grep 'cannot find file' <<<"$page" || fail "vrlDiag's File Checks$who miss files"
  [ "$(grep -c ' is not part of this installation$' <<<"$page")" = 4 ] &&
    grep -qx "row: $prefix/bin/vrlDiag | v1\.0\.0\.0 | NT-Win32 | App" <<<"$page" &&
    ! grep -v ' is not part of this installation$' <<<"$page" | grep -v -e "^row: $prefix/[^ ]* | v[0-9]" -e "^row: $root/lib/[^ ]* | v[0-9]" ||
    { echo "$page"; fail "vrlDiag's File Checks$who: not each file of the installation, or not the four it does not make"; }
  page=$(report "$out.diag" libpcsclite | sed -n '/^tree: Name | Current Version/,/^tree: /p' | grep '^row: ')
  grep -q '^row: /.*libpcsclite' <<<"$page" && ! grep 'cannot find file' <<<"$page" ||
    { echo "$page"; fail "vrlDiag's PC/SC File Checks$who miss files"; }
  echo "ok the console's pages, vrlDiag's Summary Information and File Checks$who"
}

resources=/share/videvov/vrlIRes.txt  # "bin/../share/..." as the programs name it
run_gui vrlKSV true "$root/lib/libwinscard.so" /run/pcscd/pcscd.comm
run_gui vrlDiag true "$root/winmsg/"
run_gui vrlSysTray true "$resources" "$prefix/bin/vrlKSV" "$prefix/bin/vrlConfig" "$prefix/bin/vrlDiag"
run_gui vrlConfig true "$machine"
# Started with the session, the package copies the card's certificate into
# the user's store.
run_gui vrlCertPropUI 'ls "$root"/certstore/users/0/*/* >/dev/null 2>&1' "$root/lib/libvrlCertProp.so"
grep -q 'Videvov' "$root/tray/0/session-1/changes" || fail "vrlSysTray recorded no icon for root's session"
check_windows "$reader"

# A normal user, as the session's autostart starts the tray programs: each
# runs and does its job in that user's own folders. The console also meets a
# simulated reader of the embedded kind.
nobody=65534
install -d -o "$nobody" -g "$nobody" -m 700 "$tmp/home-$nobody" "$tmp/run-$nobody"
VIDEVOV_ROOT=$tmp/personalise "$prefix/bin/vrlPersonalise" "$tmp/embedded.img" >/dev/null || fail "vrlPersonalise"
chmod 644 "$tmp/embedded.img"
echo "Videvov Simulated Reader 0 = $tmp/embedded.img" >"$root/iop/readers.conf"
as_user=$nobody
run_gui vrlSysTray 'grep -q Videvov "$root/tray/$nobody/session-1/icons" 2>/dev/null' "$resources"
run_gui vrlCertPropUI 'ls "$root"/certstore/users/$nobody/*/* >/dev/null 2>&1' "$root/lib/libvrlCertProp.so"
run_gui vrlKSV true "$root/iop/readers/"
grep -q 'terminate called' "$tmp/vrlKSV.out" && { cat "$tmp/vrlKSV.out"; fail "vrlKSV aborted"; }
run_gui vrlConfig true "$machine"
run_gui vrlDiag true "$root/winmsg/"
check_windows "Videvov Simulated Reader 0"
as_user=""
rm "$root/iop/readers.conf"
[ "$(stat -c %U "$root/certstore/users/$nobody")" = nobody ] || fail "the user's certificate store is not the user's"
[ "$(stat -c %a "$root/certstore/users/$nobody")" = 700 ] || fail "the user's certificate store is open to others"

# Two users' sessions at once: each its own tray icon, neither sees the other's.
two_trays() {
  local who
  for who in 0 "$nobody"; do
    if [ "$who" = 0 ]; then
      "$prefix/bin/vrlSysTray" >"$tmp/tray-$who.out" 2>&1 8<&- 9>&- &
    else
      setpriv --reuid="$who" --regid="$who" --clear-groups env HOME="$tmp/home-$who" XDG_RUNTIME_DIR="$tmp/run-$who" \
        "$prefix/bin/vrlSysTray" >"$tmp/tray-$who.out" 2>&1 8<&- 9>&- &
    fi
    pids+=($!)
  done
  local both=""
  for _ in $(seq 150); do
    if grep -q Videvov "$root/tray/0/session-1/icons" 2>/dev/null &&
       grep -q Videvov "$root/tray/$nobody/session-1/icons" 2>/dev/null; then both=1; break; fi
    sleep 0.1
  done
  [ -n "$both" ] || { cat "$tmp"/tray-*.out; fail "two users' tray launchers: not each its own icon"; }
  [ "$(wc -l <"$root/tray/0/session-1/icons")" = 1 ] && [ "$(wc -l <"$root/tray/$nobody/session-1/icons")" = 1 ] ||
    fail "a user's session shows another's icon"
  [ "$(stat -c %a "$root/tray/$nobody")" = 700 ] || fail "the user's tray records are open to others"
  kill "${pids[@]: -2}" 2>/dev/null || true
}
two_trays
echo "ok two users' tray launchers"

# vrlPKCS12: a PKCS#12 file with a wrong password is refused with the
# resource text of a wrong password.
openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=Install -days 1 -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -passout pass:right -out "$tmp/id.p12"
wrong=$(grep '^11007 ' "$prefix$resources" | cut -d' ' -f2- | cut -c1-20)
echo wrong | setsid -w strace -f -qq -e trace=%file -o "$tmp/vrlPKCS12.trace" \
  "$prefix/bin/vrlPKCS12" "$tmp/id.p12" >"$tmp/vrlPKCS12.out" 2>&1 8<&- 9>&- || true
grep -qF -- "$wrong" "$tmp/vrlPKCS12.out" || { cat "$tmp/vrlPKCS12.out"; fail "vrlPKCS12 did not report the wrong password"; }
grep -aF "$prefix/bin/../lib/videvov/libvrlCPKCS12.so\"" "$tmp/vrlPKCS12.trace" | grep -qv ENOENT ||
  fail "vrlPKCS12 did not load the installed vrlCPKCS12"
check_tree vrlPKCS12 "$tmp/vrlPKCS12.trace"
echo "ok vrlPKCS12"


# ---- vrlDiag's tests on a card of each family -------------------------------------
# The installed card tools make the demo card, a Java card and a file-system
# card personalised onto (vrlMakeCard, then vrlPersonalise --onto), and an
# ISO 7816-15 PKI card, as the README tells a person. Each goes into the virtual reader
# through pcscd, and vrlDiag's libraries, called as vrlDiag calls them
# (scripts/diag-entries.py), give what its pages are given (check_windows
# reads the pages of files and the summary themselves): the file checks find
# every file the suite makes, the summary names the suite's version, and every
# test of the middleware page passes, the signature asking for the PIN once.
diag_entries() { # OUT CALL...
  local out=$1; shift
  env ${VIDEVOV_SANITIZER_RUNTIME:+LD_PRELOAD=$VIDEVOV_SANITIZER_RUNTIME} VIDEVOV_DIAG_PIN=1234 \
    /usr/bin/python3 "$source/scripts/diag-entries.py" "$prefix/lib/videvov" "$@" >"$out" 2>&1 8<&- 9>&- ||
    { cat "$out"; fail "the diagnostic calls"; }
}

diag_entries "$tmp/diag-data.out" vrlDiag:GetMiddlewareFiles vrlDiag:GetBaseComponentFiles vrlDiag:GetSummaryInfo \
  vrlDiag:GetSCRMState vrlDiag:GetSCRMReaderInfo vrlDiag:GetCAMState
files=$(report "$tmp/diag-data.out" "vrlDiag GetMiddlewareFiles" | tr , '\n')
! grep -q 'cannot find file' <<<"$files" || { grep 'cannot find file' <<<"$files"; fail "vrlDiag's file checks miss files"; }
[ "$(grep -c 'is not part of this installation' <<<"$files")" = 4 ] || { echo "$files"; fail "vrlDiag's file checks: not the four files the suite does not make"; }
! grep -v 'is not part of this installation' <<<"$files" | grep -v -e "^$prefix/" -e "^$root/lib/" | grep -v '^==' | grep . ||
  fail "vrlDiag's file checks name files outside the installation"
! report "$tmp/diag-data.out" "vrlDiag GetBaseComponentFiles" | grep -q 'cannot find file' ||
  fail "vrlDiag's PC/SC file checks miss files"
report "$tmp/diag-data.out" "vrlDiag GetSummaryInfo" | grep -q 'Videvov Client[;|][0-9]' ||
  { cat "$tmp/diag-data.out"; fail "vrlDiag's summary names no version of the suite"; }
report "$tmp/diag-data.out" "vrlDiag GetSCRMReaderInfo" | grep -qF "$reader" ||
  { cat "$tmp/diag-data.out"; fail "vrlDiag's reader information does not list $reader"; }
echo "ok vrlDiag's file checks, summary and PC/SC state"

card_tests=(vrlIOPDiag:ExecuteIOPConnectTest vrlIOPDiag:ListAllCards vrlCkDiag:P11CallDiag vrlCspDiag:CSPCallDiag
            "vrlCspDiag:CSPCardDiag:$reader" "vrlCspDiag:CSPSignDiag:$reader")
check_card() { # NAME OUT
  local name=$1 out=$2
  report "$out" "vrlIOPDiag ExecuteIOPConnectTest" | grep -qF "$reader| Card Connection Successful" ||
    { cat "$out"; fail "$name: IOP Connect"; }
  report "$out" "vrlCkDiag P11CallDiag" | grep -q 'Test Successful\.$' || { cat "$out"; fail "$name: PKCS#11 Connection"; }
  local entry
  for entry in CSPCallDiag CSPCardDiag CSPSignDiag; do
    report "$out" "vrlCspDiag $entry" | grep -q '^Test successful\.$' || { cat "$out"; fail "$name: $entry"; }
  done
  grep -qx 'prompts: 1' "$out" || { cat "$out"; fail "$name: the signature did not ask for the PIN once"; }
}
diag_entries "$tmp/diag-demo.out" "${card_tests[@]}"
check_card "the demo card" "$tmp/diag-demo.out"
as=(setpriv --reuid="$nobody" --regid="$nobody" --clear-groups env HOME="$tmp/home-$nobody" XDG_RUNTIME_DIR="$tmp/run-$nobody")
"${as[@]}" ${VIDEVOV_SANITIZER_RUNTIME:+LD_PRELOAD=$VIDEVOV_SANITIZER_RUNTIME} VIDEVOV_DIAG_PIN=1234 \
  /usr/bin/python3 "$source/scripts/diag-entries.py" "$prefix/lib/videvov" "${card_tests[@]}" >"$tmp/diag-user.out" 2>&1 8<&- 9>&- ||
  { cat "$tmp/diag-user.out"; fail "the diagnostic calls as user $nobody"; }
check_card "the demo card as user $nobody" "$tmp/diag-user.out"
for model in java-32k fs-16k iso7816-15-pki; do
  "$prefix/bin/vrlMakeCard" "$model" "$tmp/$model.img" || fail "vrlMakeCard $model"
  if [ "$model" != iso7816-15-pki ]; then  # that card comes with its key and certificate
    VIDEVOV_ROOT=$tmp/personalise "$prefix/bin/vrlPersonalise" --onto "$tmp/$model.img" >/dev/null ||
      fail "vrlPersonalise --onto $model"
  fi
  insert_card "$tmp/$model.img"
  diag_entries "$tmp/diag-$model.out" "${card_tests[@]}"
  check_card "the $model card" "$tmp/diag-$model.out"
done
echo "ok vrlDiag's tests on the demo card, a Java card, a file-system card and an ISO 7816-15 PKI card, as root and as user $nobody"
