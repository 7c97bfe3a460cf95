#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing;
# with the argument "fuzz" also clang and its libFuzzer runtime (make fuzz).
# As root it runs apt-get; otherwise it prints the apt-get line and stops.
# apt-get waits up to 10 minutes for another package manager's lock
# (NUVEX_APT_LOCK_TIMEOUT seconds) instead of failing at once.
set -e
pkgs="cmake make g++ pkg-config libgsl-dev libxml2-dev zlib1g-dev libgtest-dev libbenchmark-dev libfast-float-dev libhts-dev python3 snakemake python3-matplotlib"
if [ "$1" = fuzz ]; then
  pkgs="$pkgs clang libclang-rt-14-dev"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  lock="-o DPkg::Lock::Timeout=${NUVEX_APT_LOCK_TIMEOUT:-600}"
  apt-get $lock update -qq
  apt-get $lock install -y -qq $missing
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y$missing" >&2
  exit 1
fi
