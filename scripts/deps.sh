#!/usr/bin/env bash
# Installs the Debian packages the toolkit builds, tests and runs with.
# Safe to run again: it installs only what is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      libboost-dev libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev
      libcli11-dev dpkg-dev python3 python3-impacket
      qt6-base-dev xvfb xauth imagemagick)
pkgs+=(libspdlog-dev)  # the trace benchmark's peer logger
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
