#!/bin/bash
# Runs the start-up benchmark the way it is specified: its own Xvfb without a window manager,
# a network namespace of its own (unshare -n, so root), an empty environment.
# usage: bench/startup/run.sh [BUILD_DIR] [startup_bench options...]
set -euo pipefail
build=${1:-build/bench}
shift || true
number=${VANTOR_BENCH_DISPLAY:-87}
if [ -e "/tmp/.X11-unix/X$number" ]; then
  echo "display :$number is taken; set VANTOR_BENCH_DISPLAY" >&2
  exit 1
fi
Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  [ -S "/tmp/.X11-unix/X$number" ] && break
  sleep 0.05
done
unshare -n env -i "DISPLAY=:$number" "$build/bench/startup_bench" "$@"
