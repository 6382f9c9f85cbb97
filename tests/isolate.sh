#!/usr/bin/env bash
# Runs one test program in an installation of its own: a unique instance name
# and private state and run directories, removed before and after, together
# with any shared memory the instance left behind.
set -u
inst=$1; dir=$2; shift 2
export KXSLEE_INSTANCE=$inst
export KXSLEE_STATE_DIR=$dir/state
export KXSLEE_RUN_DIR=$dir/run
cleanup() { rm -rf "$dir"; rm -f /dev/shm/"$inst".* 2>/dev/null; }
cleanup
mkdir -p "$KXSLEE_STATE_DIR" "$KXSLEE_RUN_DIR"
"$@"
rc=$?
cleanup
exit $rc
