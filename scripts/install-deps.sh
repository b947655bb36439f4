#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent: returns quickly when everything is already present.
set -euo pipefail

# i386 packages are needed for the 32-bit build of the crypto libraries and their test oracles.
I386_PKGS=(libssl-dev:i386 libc6-dev:i386)

PKGS=(
  build-essential cmake ninja-build g++-multilib gcc-multilib pkg-config
  clang libclang-rt-14-dev llvm
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl
  python3 python3-cryptography python3-cryptography-vectors python3-pyasn1
  rhash nettle-dev libcrypto++-dev libgmp-dev
  libapr1-dev libaprutil1-dev libexpat1-dev
  libedit-dev libncurses-dev libboost-program-options-dev libboost-dev
  mariadb-server mariadb-client libmariadbd-dev
  valgrind util-linux binutils file tzdata
)

missing=()
for p in "${PKGS[@]}" "${I386_PKGS[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
