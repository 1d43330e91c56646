#!/usr/bin/env bash
# Checks the .zol.type section of libQuorvane: PROGBITS, allocated and writable,
# alignment 1, and exactly the thirteen qualified type names, each ended by one
# NUL, in the reverse of start-up order (290 bytes).
# Usage: SectionTest.sh <libQuorvane file>
set -euo pipefail

lib=$1
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# One header line: [Nr] Name Type Address Off Size ES Flg Lk Inf Al.
header=$(readelf -S -W "$lib" | sed -n 's/^ *\[ *[0-9]*\] \(\.zol\.type .*\)/\1/p')
[[ -n $header ]] || { echo "FAIL: $lib has no .zol.type section"; exit 1; }
read -r _ type _ _ size _ flags _ _ align <<<"$header"
[[ $type == PROGBITS ]] || fail "type $type, expected PROGBITS"
[[ $flags == WA ]] || fail "flags $flags, expected WA"
[[ $align == 1 ]] || fail "alignment $align, expected 1"
((16#$size == 290)) || fail "size 0x$size, expected 0x122 (290)"

# objdump -s: " <address> <four groups of 8 hex digits, 35 columns>  <text>".
actual=$(objdump -s -j .zol.type "$lib" | sed -n 's/^ [0-9a-f]\+ //p' | cut -c1-35 | tr -d ' \n')
expected=$(printf 'Quorvane::%s\0' Status IntfStatus PortGroupSegment VmEntry FTStatus \
  LogicalSwitch LogicalSwitchRole VtepRole VtepHostNic StandardRole PortGroupRole \
  PortGroupRoleType PortGroup | od -An -v -tx1 | tr -d ' \n')
if [[ $actual != "$expected" ]]; then
  fail "contents differ"
  echo "  got      $actual"
  echo "  expected $expected"
fi

if ((failures)); then exit 1; fi
echo ".zol.type holds the thirteen names"
