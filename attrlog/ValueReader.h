// The value forms and the reference branch of the readers: what a record of an
// enumeration, a VXLAN identifier, an address with mask or a reference holds,
// read and checked the same way on both paths (attrlog/Reader.h runs them).
#pragma once

#include "attrlog/Reader.h"

#include <Pilvo/IpAddrWithMask>
#include <Vxlan/VniOrNone>
#include <Zol/Expect>

namespace Quorvane::attrlog {

// The exception id of the scope around an enumeration's conversion.
inline constexpr std::uint32_t enumConversionScope = 12;

// An enumeration travels as a 32-bit number. A number the conversion refuses
// is counted on the demultiplexer and kept as it is, so the value arrives
// unchanged; any other exception passes on.
template <class T, T (*instance)(unsigned)>
struct EnumForm {
  static T read(Record& r) {
    std::uint32_t const n = r.in->nextU32();
    try {
      Zol::Expect const scope(enumConversionScope);
      return instance(n);
    } catch (Zol::RangeException const&) {
      if (auto d = r.adapter.streamDemuxer()) d->unknownEnumsInc(1);
      return T(n);
    }
  }
};

// 0 to 16777216 (none); a larger number is refused on both paths.
struct VniForm {
  static Vxlan::VniOrNone read(Record& r) {
    std::uint32_t const v = r.in->nextU32();
    if (v > Vxlan::VniOrNone::none)
      Zol::throwRangeException("VniOrNone::value < 0 or > 16777216 not allowed");
    return Vxlan::VniOrNone(v);
  }
};

struct IpAddrForm {
  static Pilvo::IpAddrWithMask read(Record& r) {
    return Pilvo::IpAddrWithMask(r.in.ptr(), Zol::StreamBogon::tag);
  }
};

// A reference to a `T` (or a class derived from it): 0 is none; an id that
// names no entity, or one of another class, raises AttrLogEntityException
// before anything else, on both paths. Then the message-channel entry takes
// mode 1, and the setter or the handler runs. The typed pointer is held until
// the branch ends.
template <class T, class Apply, class Announce>
void readReference(Record& r, Apply&& apply, Announce&& announce) {
  Zol::Ptr<T> const target = r.in->template nextEntity<T>();
  channelModeIs(r.adapter, Zol::MsgChannel::modeRecord);
  if (r.reannounce)
    announce();
  else
    apply(target);
}

} // namespace Quorvane::attrlog
