#!/usr/bin/env bash
# Builds the Debian package of an optimised build, installs it with apt as a
# fresh machine would, runs the installed sleesim and `kxtrace status` against
# it, and removes the package again. Needs root (CI runs as root).
set -euo pipefail
build=${1:-build/rel}
if [ "$(id -u)" -ne 0 ]; then
  echo "deb: skipped (installing a package needs root)"
  exit 0
fi
rm -f "$build"/kxslee_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kxslee_*.deb)
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kxslee >/dev/null || true' EXIT
env_dir=$(mktemp -d)
export KXSLEE_INSTANCE=kxdeb$$ KXSLEE_STATE_DIR=$env_dir/state KXSLEE_RUN_DIR=$env_dir/run
mkdir -p "$KXSLEE_STATE_DIR" "$KXSLEE_RUN_DIR"
/usr/bin/sleesim --lines 2 --duration 30 >"$env_dir/sleesim.log" &
sim=$!
for _ in $(seq 1 100); do
  grep -q "serving lines" "$env_dir/sleesim.log" && break
  sleep 0.1
done
rc=0
/usr/bin/kxtrace status || rc=$?
kill -INT "$sim"; wait "$sim" || true
rm -rf "$env_dir"; rm -f /dev/shm/"$KXSLEE_INSTANCE".* 2>/dev/null || true
if [ "$rc" -ne 0 ]; then
  echo "deb: kxtrace status from the installed package failed ($rc)"
  exit 1
fi
echo "deb: $(basename "$deb") installs, and its kxtrace reads its sleesim"
