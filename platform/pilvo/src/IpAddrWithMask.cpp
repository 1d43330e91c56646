#include <Pilvo/IpAddrWithMask>

#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/NboAttrLog>

namespace Pilvo {

namespace {
constexpr std::uint32_t maxPrefixLength = 32;

// Reads 1 to maxDigits decimal digits at text[at...], moving `at` past them, and
// checks the number against `max`. Raises the range error "IpAddrWithMask" otherwise.
std::uint32_t number(std::string_view text, std::size_t& at, std::size_t maxDigits,
                     std::uint32_t max) {
  std::size_t start = at;
  std::uint32_t n = 0;
  while (at < text.size() && at - start < maxDigits && text[at] >= '0' && text[at] <= '9')
    n = n * 10 + static_cast<std::uint32_t>(text[at++] - '0');
  ZOL_REQUIRE(at > start && n <= max, "IpAddrWithMask");
  return n;
}

// Checks that text[at] is `c` and moves past it.
void expect(std::string_view text, std::size_t& at, char c) {
  ZOL_REQUIRE(at < text.size() && text[at] == c, "IpAddrWithMask");
  ++at;
}
} // namespace

IpAddrWithMask IpAddrWithMask::fromText(std::string_view text) {
  std::size_t at = 0;
  std::uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) expect(text, at, '.');
    address = (address << 8) | number(text, at, 3, 255);
  }
  expect(text, at, '/');
  std::uint32_t prefixLength = number(text, at, 2, maxPrefixLength);
  ZOL_REQUIRE(at == text.size(), "IpAddrWithMask");
  return IpAddrWithMask(address, prefixLength);
}

Zol::Ptr<Zol::NboAttrLog::Out> const& operator<<(Zol::Ptr<Zol::NboAttrLog::Out> const& out,
                                                 IpAddrWithMask const& v) {
  return out << v.address() << v.prefixLength();
}

// Members are initialised in declaration order: the address is read first.
IpAddrWithMask::IpAddrWithMask(Zol::NboAttrLog::In* in, Zol::StreamBogon)
    : address_(in->nextU32()), prefixLength_(in->nextU32()) {
  ZOL_REQUIRE(prefixLength_ <= maxPrefixLength, "IpAddrWithMask");
}

Zol::String8 IpAddrWithMask::str() const {
  std::uint32_t a = address_;
  return Zol::format("%u.%u.%u.%u/%u", a >> 24, (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff,
                     prefixLength_);
}

Zol::ZolType* IpAddrWithMask::_fwkType() {
  static Zol::ZolType* const type =
      Zol::ValueType<IpAddrWithMask>::node("Pilvo::IpAddrWithMask", "IpAddrWithMask");
  return type;
}

Zol::String8 valueToStrep(IpAddrWithMask const& a) { return Zol::quoted(a.str().view()); }

} // namespace Pilvo
