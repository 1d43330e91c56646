#!/usr/bin/env bash
# Checks with nm -D that libQuorvane exports nothing of its generic interfaces:
# the framework reaches them only through their virtual operations.
# Usage: ExportsTest.sh <libQuorvane file>
set -euo pipefail

exported=$(nm -D --defined-only -C "$1" | cut -d' ' -f3- |
  grep -E 'GenericIf_|EnumGenericIf|Quorvane::generic::' || true)
if [[ -n $exported ]]; then
  echo "FAIL: exported, but internal to the library:"
  sed 's/^/  /' <<<"$exported"
  exit 1
fi
echo "no generic interface exported"
