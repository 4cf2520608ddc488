#!/usr/bin/env bash
# Installs every package the build, tests, sanitizers and benchmarks need,
# then configures and builds the normal tree (build/) and the
# AddressSanitizer+UndefinedBehaviorSanitizer tree (build-asan/) and the
# ThreadSanitizer tree (build-tsan/).
# Safe to run again; needs root (or sudo) for apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake g++ make ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl python3 locales-all iproute2
  libkrb5-dev comerr-dev krb5-kdc krb5-admin-server krb5-user python3-gssapi
  libmsgpack-dev libsqlite3-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

JOBS=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$JOBS"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVO_SANITIZE=ON
cmake --build build-asan -j "$JOBS"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVO_TSAN=ON
cmake --build build-tsan -j "$JOBS"
