#!/usr/bin/env bash
# Installs the build into a temporary folder (DESTDIR), sets the installation
# up under a root of its own, and runs the installed programs against a
# simulated card through pcscd. Every file a program opens (strace) and every
# library it maps must come from the installation or the system, never from
# the build or the source tree. Then the setup runs again (nothing changes)
# and its undo removes what it added.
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
command -v strace >/dev/null || fail "strace is not installed (scripts/install-deps.sh)"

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
root=$(sed -n 's/^VIDEVOV_INSTALL_ROOT:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$stage cmake --install "$build" --prefix /opt/videvov >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install"; }
prefix=$stage/opt/videvov
root=$stage$root
[ -L "$root/lib/libvrlCk.so" ] || fail "the install left no library link in $root/lib"
for entry in "$prefix"/share/applications/*.desktop "$stage"/*/etc/xdg/autostart/*.desktop \
             "$stage"/etc/xdg/autostart/*.desktop; do
  [ -e "$entry" ] || continue
  desktop-file-validate "$entry" || fail "desktop entry $entry"
done
for file in "$prefix"/bin/* "$prefix"/lib/videvov/*; do
  if readelf -d "$file" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF -e "$build" -e "$source"; then
    fail "$file keeps a run path into the tree"
  fi
done

# ---- set up -----------------------------------------------------------------
export VIDEVOV_ROOT=$root VIDEVOV_LOGON_SOURCE=unix QT_QPA_PLATFORM=offscreen
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/data
unset VIDEVOV_RESOURCES VIDEVOV_CONTROL_PATH VIDEVOV_ASSISTANT
# A sanitizer build: LeakSanitizer cannot run under strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$tmp"
machine=$root/registry/machine.reg
mkdir -p "$root/registry"
# A value the setup must neither change nor remove.
printf '# Videvov registry store, format 1\n\n[SOFTWARE\\Vorlent\\Videvov\\CK]\nLogLevel=dword:00000003\n' >"$machine"
"$prefix/bin/videvov-setup" || fail "videvov-setup"
for expected in 'LogLevel=dword:00000003' 'Logon=sz:SCardStartCertExport' 'Lock=sz:SCardSuspendCertExport' \
                'Image Path=sz:vrlCsp' "PKCS%2311DLL=sz:$prefix/lib/videvov/libvrlCk.so" \
                "Path=sz:$prefix/bin/vrlKSV" "Path=sz:$root/lib/libvrlCPKCS12.so" 'Minutes=dword:0000000f' \
                '[SOFTWARE\Microsoft\Cryptography\Calais\SmartCards\Kessmoor Morvalis 4K]' \
                '[SOFTWARE\Classes\PKCS12COM.PKCS12]' '[SOFTWARE\Classes\msiAssist.Shell]'; do
  grep -qiF -- "$expected" "$machine" || fail "the setup wrote no \"$expected\""
done
! grep -qF -e "$build" -e "$source" "$machine" || fail "a machine setting points into the tree"
[ "$(readlink "$root/lib/libwinscard.so")" = "$prefix/lib/videvov/libwinscard.so" ] ||
  fail "libwinscard.so is not linked to the installation"
cp "$machine" "$tmp/after-setup.reg"
"$prefix/bin/videvov-setup" || fail "videvov-setup, second run"
cmp -s "$machine" "$tmp/after-setup.reg" || { diff "$tmp/after-setup.reg" "$machine"; fail "a second setup changed the machine store"; }

# ---- undo ---------------------------------------------------------------------
"$prefix/bin/videvov-setup" --undo || fail "videvov-setup --undo"
grep -qF 'LogLevel=dword:00000003' "$machine" || fail "the undo removed a value it had not written"
if grep -E '^\[|=' "$machine" | grep -v -e '^\[\]$' -e '^\[SOFTWARE\]$' -e '^\[SOFTWARE\\Vorlent\]$' \
     -e '^\[SOFTWARE\\Vorlent\\Videvov\]$' -e '^\[SOFTWARE\\Vorlent\\Videvov\\CK\]$' -e '^LogLevel=dword:00000003$' \
     | grep .; then
  fail "the undo left these in the machine store"
fi
[ -z "$(ls -A "$root/lib" 2>/dev/null)" ] || fail "the undo left links in $root/lib"
[ ! -e "$root/setup" ] || fail "the undo left $root/setup"
# Set up again after the undo: the same store as the first time.
"$prefix/bin/videvov-setup" || fail "videvov-setup after its undo"
cmp -s "$machine" "$tmp/after-setup.reg" || { diff "$tmp/after-setup.reg" "$machine"; fail "setup, undo and setup differ from one setup"; }
echo "ok setup, its second run and its undo"

# ---- the card -----------------------------------------------------------------
exec 9>>/tmp/videvov-vpcd.lock
flock 9
"$pcsc_wait" "$reader" exists 2 || skip "pcscd with the virtual reader \"$reader\" is not running"
"$pcsc_wait" "$reader" absent 10 || fail "another card program holds the virtual reader"
VIDEVOV_ROOT=$tmp/personalise "$personalise" "$tmp/card.img" >/dev/null || fail "vrlPersonalise"
mkfifo "$tmp/bridge.out"
"$bridge" --image "$tmp/card.img" >"$tmp/bridge.out" 9>&- &
pids+=($!)
exec 8<"$tmp/bridge.out"
read -r -t 10 event <&8 && [ "$event" = inserted ] || fail "the card bridge did not insert the card"
"$pcsc_wait" "$reader" present 10 || fail "no card in the virtual reader"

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
run_gui() { # PROGRAM CONDITION PATTERN...
  local program=$1 condition=$2; shift 2
  strace -f -qq -e trace=%file,connect -o "$tmp/$program.trace" \
    sh -c 'echo $$ >"$0.pid"; exec "$@"' "$tmp/$program" "$prefix/bin/$program" >"$tmp/$program.out" 2>&1 8<&- 9>&- &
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
  echo "ok $program"
}

resources=/share/videvov/vrlIRes.txt  # "bin/../share/..." as the programs name it
run_gui vrlKSV true "$root/lib/libwinscard.so" /run/pcscd/pcscd.comm
run_gui vrlDiag true "$root/winmsg/"
run_gui vrlSysTray true "$resources" "$prefix/bin/vrlKSV" "$prefix/bin/vrlConfig" "$prefix/bin/vrlDiag"
run_gui vrlConfig true "$machine"
# Started with the session, the package copies the card's certificate into
# the user's store.
run_gui vrlCertPropUI 'ls "$root"/certstore/users/0/*/* >/dev/null 2>&1' "$root/lib/libvrlCertProp.so"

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

