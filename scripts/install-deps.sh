#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need.
# Idempotent: returns quickly when everything is already present.
#   install-deps.sh          everything (scripts/test.sh, bench.sh, fuzz.sh)
#   install-deps.sh --demo   only what an x86-64 Release build of the deliverables and
#                            scripts/demo.sh use: no i386 packages or sysroot, no test oracles
set -euo pipefail
mode=all
case ${1:-} in
  "") ;;
  --demo) mode=demo ;;
  *) echo "usage: $0 [--demo]" >&2; exit 1 ;;
esac

# The build of the deliverables, the private MariaDB server and the demo's Python agent.
DEMO_PKGS=(
  build-essential cmake ninja-build pkg-config
  python3 python3-cryptography
  libapr1-dev libaprutil1-dev libexpat1-dev
  libedit-dev libncurses-dev libboost-program-options-dev libboost-dev
  mariadb-server mariadb-client libmariadbd-dev
  util-linux binutils file
)

# i386 packages are needed for the 32-bit build of every program and library and their test
# oracles (the console's golden cases preload nss_wrapper; certmill links Boost's option parser).
I386_PKGS=(libssl-dev:i386 libc6-dev:i386
           libedit-dev:i386 libncurses-dev:i386 libexpat1-dev:i386 libldap-dev:i386
           libapr1:i386 libaprutil1:i386 libnss-wrapper:i386
           libboost-program-options-dev:i386)

# The tests, their oracles and the benchmarks.
PKGS=(
  "${DEMO_PKGS[@]}"
  g++-multilib gcc-multilib
  clang libclang-rt-14-dev llvm clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl
  python3-cryptography-vectors python3-pyasn1 python3-pyasn1-modules
  rhash nettle-dev libcrypto++-dev libgmp-dev
  valgrind tzdata ccache
  tmux libnss-wrapper
)

installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
updated=""
apt_install() {
  if [ "$mode" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  [ -n "$updated" ] || { $SUDO apt-get update -qq; updated=1; }
  $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

missing=()
if [ "$mode" = demo ]; then
  wanted=("${DEMO_PKGS[@]}")
else
  wanted=("${PKGS[@]}" "${I386_PKGS[@]}")
fi
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] || apt_install "${missing[@]}"
[ "$mode" = all ] || exit 0

# The i386 APR development files cannot be installed beside the x86-64 ones (apt would remove
# those), so they are unpacked into a sysroot of their own that cmake/i386.cmake finds: the
# packages of the installed i386 runtime's version, their pkg-config files pointed into it.
I386_SYSROOT=${KREL_I386_SYSROOT:-/opt/krel/i386-sysroot}
apr_debs=()
for p in libapr1 libaprutil1; do
  v=$(dpkg-query -W -f='${Version}' "$p:i386")
  apr_debs+=("$p:i386=$v" "$p-dev:i386=$v")
done
if [ "$(cat "$I386_SYSROOT/.debs" 2>/dev/null)" != "${apr_debs[*]}" ]; then
  dl=$(mktemp -d)
  (cd "$dl" && apt-get download -qq "${apr_debs[@]}" >/dev/null 2>&1) || {
    $SUDO apt-get update -qq; (cd "$dl" && apt-get download -qq "${apr_debs[@]}" >/dev/null); }
  $SUDO rm -rf "$I386_SYSROOT"
  $SUDO mkdir -p "$I386_SYSROOT"
  for deb in "$dl"/*.deb; do $SUDO dpkg-deb -x "$deb" "$I386_SYSROOT"; done
  rm -rf "$dl"
  $SUDO sed -i -e "s|^libdir=/usr|libdir=$I386_SYSROOT/usr|" \
               -e "s|^includedir=/usr|includedir=$I386_SYSROOT/usr|" \
               "$I386_SYSROOT"/usr/lib/i386-linux-gnu/pkgconfig/*.pc
  echo "${apr_debs[*]}" | $SUDO tee "$I386_SYSROOT/.debs" >/dev/null
fi

# The function library's i386 tests run inside a 32-bit MariaDB server: the server package of
# the installed x86-64 server's version (the two share its data directory format and
# /usr/share/mariadb) and the i386 libraries it needs beyond the ones installed above, unpacked
# into the same sysroot (apt cannot install the i386 server beside the x86-64 one).
mariadb_debs=("mariadb-server-core:i386=$(dpkg-query -W -f='${Version}' mariadb-server-core)")
for p in libaio1 libnuma1 libpcre2-8-0 liburing2 zlib1g libsystemd0 libcap2 libgcrypt20 \
         libgpg-error0 liblz4-1 liblzma5 libzstd1; do
  mariadb_debs+=("$p:i386")
done
if [ "$(cat "$I386_SYSROOT/.mariadb-debs" 2>/dev/null)" != "${mariadb_debs[*]}" ]; then
  dl=$(mktemp -d)
  (cd "$dl" && apt-get download -qq "${mariadb_debs[@]}" >/dev/null 2>&1) || {
    $SUDO apt-get update -qq; (cd "$dl" && apt-get download -qq "${mariadb_debs[@]}" >/dev/null); }
  $SUDO rm -rf "$I386_SYSROOT/mariadb"
  $SUDO mkdir -p "$I386_SYSROOT/mariadb"
  for deb in "$dl"/*.deb; do $SUDO dpkg-deb -x "$deb" "$I386_SYSROOT/mariadb"; done
  rm -rf "$dl"
  echo "${mariadb_debs[*]}" | $SUDO tee "$I386_SYSROOT/.mariadb-debs" >/dev/null
fi

# A kernel that cannot run 32-bit programs gets the i386 tests run under user-mode emulation
# (cmake/i386.cmake). Only the emulator is installed: without recommends, so its binfmt
# registration (qemu-user-binfmt) never comes along and the host's settings stay as they are.
if ! installed qemu-user; then
  rc=0
  sh "$(dirname "$0")/../cmake/i386-runs-natively.sh" || rc=$?
  case $rc in
    0) ;;
    1) apt_install qemu-user ;;
    *) exit 1 ;;
  esac
fi

# The FF1 and FF3 oracles of the engine's format-preserving encryption tests (npm), pinned by
# the committed package-lock.json and installed beside it.
oracle="$(dirname "$0")/../crypto/engine/tests/fpe/oracle"
command -v npm >/dev/null || apt_install nodejs npm
# Reinstalled whenever the lockfile changes, so an existing checkout picks up new pins.
lock_sum="$(sha256sum "$oracle/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$oracle/node_modules/.krel-lock-sum" 2>/dev/null)" != "$lock_sum" ]; then
  (cd "$oracle" && npm ci --no-audit --no-fund --silent)
  echo "$lock_sum" > "$oracle/node_modules/.krel-lock-sum"
fi
