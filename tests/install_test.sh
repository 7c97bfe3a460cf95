#!/bin/sh
# Installs the build into a temporary prefix and runs the installed nuvex
# from the root folder:  install_test.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/nuvex-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT INT TERM
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/nuvex bin/nuvex-sim bin/nuvex-lktable bin/nuvex-bam2xml \
         share/nuvex/nuvex_r.dtd share/man/man1/nuvex.1; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
cd /
[ "$("$prefix/bin/nuvex" --version)" = "NUVEX Version 2.0.3-r358" ]
[ "$("$prefix/bin/nuvex" -h | head -n 1)" = "Velmarin (NUVEX) -- now, with recombination" ]
# A real estimate by the installed program, from /, on reads in a folder
# without the DTD: the installed (or source) share folder supplies it.
fixtures=$build/tests/fixtures
if [ -f "$fixtures/done" ]; then
  cp "$fixtures/tiny/reads.xml" "$prefix/reads.xml"
  out=$("$prefix/bin/nuvex" -i "$prefix/reads.xml" -lk "$fixtures/tables/lk_n20_t0.01.txt" 2>/dev/null)
  [ "$(printf '%s\n' "$out" | awk -F'\t' '{ print NF }')" = 4 ]
fi
