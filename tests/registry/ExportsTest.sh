#!/usr/bin/env bash
# Compares every name libQuorvane exports (nm -D, demangled, each once, in byte
# order) with the list in exports.golden: the entity classes with their reactor
# bases, the factory functions, the type accessors, the enumeration functions
# and the text forms of values. Left out are the weak copies of the framework
# headers' virtual tables and type information (weak and named outside
# Quorvane::): the library does not own them, and whether a copy is emitted
# changes with the compiler and its optimisation. A new or lost export shows as
# a difference; to accept one, write the list anew with
#   ExportsTest.sh <libQuorvane file> --write
# and review the change. Names internal by rule fail whatever the list says.
# Usage: ExportsTest.sh <libQuorvane file> [--write]
set -euo pipefail

lib=$1
here=$(dirname "${BASH_SOURCE[0]}")
golden=$here/exports.golden
source "$here/../support/checks.sh"

exported=$(nm -D --defined-only -C "$lib" | awk '{
    type = $2; name = $0; sub(/^[^ ]+ [^ ]+ /, "", name)
    if ((type == "V" || type == "W") && name !~ /Quorvane::/) next
    print name
  }' | LC_ALL=C sort -u)

if [[ ${2:-} == --write ]]; then
  printf '%s\n' "$exported" >"$golden"
  echo "wrote $(wc -l <"$golden") names to $golden"
  exit 0
fi

# Type objects (nested _Type classes, the enumerations' __Type classes), the
# registration function and the start-up tables.
internal=$(grep -E '::_Type\b|__Type\b|zolInitQuorvaneSess|Quorvane::schema::' <<<"$exported" || true)
if [[ -n $internal ]]; then
  fail "exported, but internal to the library:"
  sed 's/^/  /' <<<"$internal"
fi

added=$(LC_ALL=C comm -23 <(printf '%s\n' "$exported") "$golden")
lost=$(LC_ALL=C comm -13 <(printf '%s\n' "$exported") "$golden")
if [[ -n $added ]]; then
  fail "exported, but not in $golden:"
  sed 's/^/  /' <<<"$added"
fi
if [[ -n $lost ]]; then
  fail "in $golden, but not exported:"
  sed 's/^/  /' <<<"$lost"
fi

if ((failures)); then exit 1; fi
echo "exports match $golden ($(wc -l <<<"$exported") names)"
