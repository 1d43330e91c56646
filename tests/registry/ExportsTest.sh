#!/usr/bin/env bash
# Checks with nm -D what libQuorvane exports of the registry: the factories, type
# accessors, enumeration functions and text forms; and that the registration
# function and the type-object classes stay internal.
# Usage: ExportsTest.sh <libQuorvane file>
set -euo pipefail

lib=$1
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

defined=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)

entities=(Status IntfStatus PortGroupSegment VmEntry PortGroup PortGroupRole StandardRole VtepRole
  LogicalSwitchRole VtepHostNic LogicalSwitch)
required=(
  'Quorvane::statusFactory(Zol::Name)'
  'Quorvane::intfStatusFactory(Zol::Name)'
  'Quorvane::portGroupFactory(Zol::Name)'
  'Quorvane::standardRoleFactory(Zol::Name)'
  'Quorvane::portGroupSegmentFactory(Zol::Name, Zol::Ptr<Quorvane::PortGroup const> const&, Quorvane::IntfStatus*)'
  'Quorvane::vmEntryFactory(Pilvo::EthAddr const&, Zol::String8, Quorvane::PortGroupSegment*)'
  'Quorvane::_fwkType_FTStatus()'
  'Quorvane::_fwkType_PortGroupRoleType()'
  'Quorvane::stringValue(Quorvane::FTStatus)'
  'Quorvane::stringValue(Quorvane::PortGroupRoleType)'
  'Quorvane::FTStatusInstance(Zol::String8)'
  'Quorvane::FTStatusInstance(unsigned int)'
  'Quorvane::PortGroupRoleTypeInstance(Zol::String8)'
  'Quorvane::PortGroupRoleTypeInstance(unsigned int)'
  'Quorvane::valueToStrep(Quorvane::FTStatus const&)'
  'Quorvane::valueToStrep(Quorvane::PortGroupRoleType const&)'
  'Quorvane::sequenceToValue(Zol::String8::IteratorConst&, Zol::String8::IteratorConst const&, Quorvane::FTStatus*)'
  'Quorvane::sequenceToValue(Zol::String8::IteratorConst&, Zol::String8::IteratorConst const&, Quorvane::PortGroupRoleType*)'
  'Quorvane::FTStatus Zol::strepToValue<Quorvane::FTStatus>(Zol::String8 const&, Quorvane::FTStatus*)'
  'Quorvane::PortGroupRoleType Zol::strepToValue<Quorvane::PortGroupRoleType>(Zol::String8 const&, Quorvane::PortGroupRoleType*)'
)
for e in "${entities[@]}"; do
  required+=(
    "Quorvane::$e::_fwkType()"
    "Zol::Ptr<Quorvane::$e> Zol::sequenceToValue<Quorvane::$e>(Zol::String8::IteratorConst&, Zol::String8::IteratorConst const&, Zol::Ptr<Quorvane::$e>*)"
    "Zol::Ptr<Quorvane::$e> Zol::strepToValue<Zol::Ptr<Quorvane::$e> >(Zol::String8 const&, Zol::Ptr<Quorvane::$e>*)"
  )
done
for symbol in "${required[@]}"; do
  grep -qxF "$symbol" <<<"$defined" || fail "not exported: $symbol"
done

# Nested _Type classes, the enumerations' __Type classes, the registration function.
internal=$(grep -E '::_Type\b|__Type\b|zolInitQuorvaneSess' <<<"$defined" || true)
if [[ -n $internal ]]; then
  fail "exported, but internal to the library:"
  sed 's/^/  /' <<<"$internal"
fi

if ((failures)); then exit 1; fi
echo "registry exports hold (${#required[@]} names checked)"
