#!/usr/bin/env bash
# The main job: builds the toolkit, starts the SLEE stand-in tracing a few
# live lines, and opens the viewer on them when there is a display (else
# follows them on the terminal). Closing the viewer or Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/rel -j"${KX_JOBS:-2}" --target sleesim kxtrace traceview
export KXSLEE_INSTANCE=${KXSLEE_INSTANCE:-kxdemo}
export KXSLEE_STATE_DIR=${KXSLEE_STATE_DIR:-$PWD/build/demo/state}
export KXSLEE_RUN_DIR=${KXSLEE_RUN_DIR:-$PWD/build/demo/run}
mkdir -p "$KXSLEE_STATE_DIR" "$KXSLEE_RUN_DIR"
lines=${KX_LINES:-4}
sim=$(find build/rel -type f -name sleesim -perm -u+x | head -n1)
tool=$(find build/rel -type f -name kxtrace -perm -u+x | head -n1)
viewer=$(find build/rel -type f -name traceview -perm -u+x | head -n1)
"$sim" --lines "$lines" &
simpid=$!
trap 'kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null' EXIT INT TERM
sleep 1
"$tool" status || true
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$viewer"
else
  echo "No display for traceview: 'ctest --test-dir build/rel -R viewer_screenshot' shows it under xvfb-run in build/rel/artefacts/traceview-main-job.png; following with kxtrace instead."
  "$tool" tail -f $(seq 0 "$lines")
fi
