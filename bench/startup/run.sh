#!/bin/bash
# Runs the start-up benchmark the way it is specified: its own Xvfb without a window manager,
# a session bus of its own, a network namespace of its own (unshare -n, so root), an otherwise
# empty environment. A desktop session always has a bus; without one, a program whose text
# wakes the toolkit's accessibility bridge forks to try to start one (dbus-launch), which only
# `--no-session-bus` measures.
# usage: bench/startup/run.sh [BUILD_DIR] [--no-session-bus] [startup_bench options...]
set -euo pipefail
build=${1:-build/bench}
shift || true
session_bus=1
if [ "${1:-}" = --no-session-bus ]; then
  session_bus=0
  shift
fi
number=${VANTOR_BENCH_DISPLAY:-87}
if [ -e "/tmp/.X11-unix/X$number" ]; then
  echo "display :$number is taken; set VANTOR_BENCH_DISPLAY" >&2
  exit 1
fi
if [ "$session_bus" = 1 ] && ! command -v dbus-daemon >/dev/null; then
  echo "dbus-daemon is not installed (Debian package dbus); or pass --no-session-bus" >&2
  exit 1
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  [ -S "/tmp/.X11-unix/X$number" ] && break
  sleep 0.05
done
bus_env=()
if [ "$session_bus" = 1 ]; then
  # A socket path, not an abstract address: the benchmark's own network namespace would hide
  # an abstract socket from it.
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" \
    --print-address=3 3>"$work/bus-address" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 200); do
    [ -s "$work/bus-address" ] && break
    sleep 0.05
  done
  [ -s "$work/bus-address" ] || { echo "the session bus did not start" >&2; exit 1; }
  bus_env=("DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus-address")")
fi
unshare -n env -i "DISPLAY=:$number" "${bus_env[@]}" "$build/bench/startup_bench" "$@"
