#!/usr/bin/env bash
# Checks with readelf that every library has SONAME lib<name>.so.0 and that libQuorvane needs
# exactly its platform libraries and the standard runtime. Under sanitizers the runtimes of the
# sanitizers named in the first argument (as given to -fsanitize=) may be needed too.
# Usage: check_elf.sh <sanitizers> <name>=<library file>...
set -euo pipefail

sanitizers=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# dynamic <file> <tag>: the values of one dynamic-section tag, one a line.
dynamic() { readelf --dynamic --wide "$1" | sed -n "s/.*($2) .*\[\(.*\)\]$/\1/p"; }

for pair in "$@"; do
  name=${pair%%=*} file=${pair#*=}
  soname=$(dynamic "$file" SONAME)
  [[ $soname == "lib$name.so.0" ]] || fail "$file: SONAME '$soname', expected lib$name.so.0"
  [[ $name == Quorvane ]] && quorvane=$file
done

expected="libzol.so.0 libPilvo.so.0 libVmwareVIOlvid.so.0 libYuvo.so.0
libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6"
declare -A allowed=()
for lib in $expected; do allowed[$lib]=1; done
declare -A runtime=([address]=libasan [undefined]=libubsan [leak]=liblsan [thread]=libtsan)
sanitizerRuntimes=()
for s in ${sanitizers//,/ }; do [[ -n ${runtime[$s]:-} ]] && sanitizerRuntimes+=("${runtime[$s]}"); done

needed=$(dynamic "${quorvane:?no Quorvane=<file> given}" NEEDED)
for lib in $expected; do
  grep -qxF "$lib" <<<"$needed" || fail "libQuorvane does not need $lib"
done
while read -r lib; do
  [[ -n ${allowed[$lib]:-} ]] && continue
  for rt in "${sanitizerRuntimes[@]}"; do [[ $lib == "$rt".so.* ]] && continue 2; done
  fail "libQuorvane needs unexpected $lib"
done <<<"$needed"
[[ $(sort <<<"$needed" | uniq -d) == "" ]] || fail "libQuorvane needs a library twice"

if ((failures)); then
  echo "NEEDED of libQuorvane:"; echo "$needed"
  exit 1
fi
echo "ELF facts hold"
