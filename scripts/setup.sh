#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the daemon need on a
# fresh Debian 12 machine. Safe to run again: apt-get skips what is there.
#   scripts/setup.sh            installs what is missing
#   scripts/setup.sh --missing  only names what is missing, one a line
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libace-dev libssl-dev libboost-dev libtirpc-dev rpcsvc-proto libyajl-dev
  libzstd-dev zlib1g-dev libisal-dev libcurl4-openssl-dev libsqlite3-dev libcpp-httplib-dev libc-ares-dev openssl
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  tshark python3 iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${1:-}" = --missing ]; then
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
  exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; answer for it.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $sudo debconf-set-selections
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
