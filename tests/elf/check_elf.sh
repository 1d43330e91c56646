#!/usr/bin/env bash
# Checks with readelf that every library has SONAME lib<name>.so.0 and that libQuorvane needs
# exactly its platform libraries and the standard runtime. Under sanitizers the runtimes of the
# sanitizers named in the first argument (as given to -fsanitize=) may be needed too.
# Usage: check_elf.sh <sanitizers> <name>=<library file>...
set -euo pipefail

sanitizers=$1
shift
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# dynamic <file> <tag>: the values of one dynamic-section tag, one a line.
dynamic() { readelf --dynamic --wide "$1" | sed -n "s/.*($2) .*\[\(.*\)\]$/\1/p"; }

quorvane=
for pair in "$@"; do
  name=${pair%%=*} file=${pair#*=}
  soname=$(dynamic "$file" SONAME)
  if [[ $soname != "lib$name.so.0" ]]; then
    fail "$file: SONAME '$soname', expected lib$name.so.0"
  fi
  if [[ $name == Quorvane ]]; then quorvane=$file; fi
done
[[ -n $quorvane ]] || { echo "no Quorvane=<file> given"; exit 2; }

expected=(libzol.so.0 libPilvo.so.0 libVmwareVIOlvid.so.0 libYuvo.so.0
  libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6)
declare -A runtimeOf=([address]=libasan [undefined]=libubsan [leak]=liblsan [thread]=libtsan)
tolerated=()
for sanitizer in ${sanitizers//,/ }; do
  if [[ -n ${runtimeOf[$sanitizer]:-} ]]; then tolerated+=("${runtimeOf[$sanitizer]}"); fi
done

needed=$(dynamic "$quorvane" NEEDED)
for lib in "${expected[@]}"; do
  grep -qxF "$lib" <<<"$needed" || fail "libQuorvane does not need $lib"
done
while read -r lib; do
  for ok in "${expected[@]}"; do [[ $lib == "$ok" ]] && continue 2; done
  for runtime in "${tolerated[@]}"; do [[ $lib == "$runtime".so.* ]] && continue 2; done
  fail "libQuorvane needs unexpected $lib"
done <<<"$needed"
if [[ -n $(sort <<<"$needed" | uniq -d) ]]; then fail "libQuorvane needs a library twice"; fi

if ((failures)); then
  printf 'NEEDED of libQuorvane:\n%s\n' "$needed"
  exit 1
fi
echo "ELF facts hold"
