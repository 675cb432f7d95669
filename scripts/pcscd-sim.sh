#!/usr/bin/env bash
# Starts and stops pcscd for the tests that drive a simulated card through
# PC/SC (the card enters through vsmartcard-vpcd's virtual reader).
#
#   scripts/pcscd-sim.sh start STATE_DIR WAIT_TOOL
#   scripts/pcscd-sim.sh stop STATE_DIR
#
# pcscd loads vpcd only when run as root; otherwise nothing is started and the
# tests skip. A pcscd that already runs is used and left running. Start returns
# once pcscd lists the virtual reader (a bounded SCardGetStatusChange wait in
# WAIT_TOOL), stop once the pcscd it started (or the one a case started in its
# place) has exited. pcscd is one per machine: tests claim the reader with a
# lock on /tmp/videvov-vpcd.lock, and stop leaves pcscd running while a test
# of another checkout holds it.
set -uo pipefail
action=${1:-}
state=${2:-}
reader="Virtual PCD 00 00"

case "$action" in
start)
  wait_tool=${3:-}
  if [ "$(id -u)" -ne 0 ]; then
    echo "pcscd-sim: not root, pcscd cannot load the virtual reader: PC/SC tests skip"
    exit 0
  fi
  if ! command -v pcscd >/dev/null; then
    echo "pcscd-sim: pcscd is not installed: PC/SC tests skip"
    exit 0
  fi
  mkdir -p "$state"
  if pidof pcscd >/dev/null && "$wait_tool" "$reader" exists 2; then
    echo "pcscd-sim: using the pcscd that runs"
  else
    # A pcscd on its way out (or one without the virtual reader) goes first.
    for pid in $(pidof pcscd); do
      timeout 10 tail --pid="$pid" -f /dev/null
    done
    # In daemon mode pcscd returns once it serves clients.
    pcscd || { echo "pcscd-sim: pcscd did not start"; exit 1; }
    tr -d '\0' </run/pcscd/pcscd.pid >"$state/pcscd.pid"
  fi
  if ! "$wait_tool" "$reader" exists 10; then
    echo "pcscd-sim: pcscd lists no \"$reader\" (is vsmartcard-vpcd installed?): PC/SC tests skip"
  fi
  exit 0
  ;;
stop)
  if [ -f "$state/pcscd.pid" ]; then
    pid=$(cat "$state/pcscd.pid")
    rm -f "$state/pcscd.pid"
    exec 9>>/tmp/videvov-vpcd.lock
    if ! flock -n 9; then
      echo "pcscd-sim: another test run uses pcscd: left running"
      exit 0
    fi
    # A case that restarts pcscd (as the card monitor's tests do) leaves
    # another one in its place, which pcscd's pid file names: it goes too.
    current=$(tr -d '\0' </run/pcscd/pcscd.pid 2>/dev/null)
    for p in $(printf '%s\n' "$pid" "$current" | sort -u); do
      if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = pcscd ] && kill "$p" 2>/dev/null; then
        timeout 10 tail --pid="$p" -f /dev/null
      fi
    done
  fi
  exit 0
  ;;
*)
  echo "usage: $0 start STATE_DIR WAIT_TOOL | stop STATE_DIR" >&2
  exit 2
  ;;
esac
