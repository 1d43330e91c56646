#include <Pilvo/EthAddr>

#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/NboAttrLog>

namespace Pilvo {

namespace {
// The value of a hex digit, or -1.
int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
} // namespace

EthAddr EthAddr::fromText(std::string_view text) {
  Bytes bytes;
  // Six "xx" groups, each but the last followed by ':'.
  ZOL_REQUIRE(text.size() == 3 * bytes.size() - 1, "EthAddr");
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::size_t at = 3 * i;
    int hi = hexDigit(text[at]);
    int lo = hexDigit(text[at + 1]);
    ZOL_REQUIRE(hi >= 0 && lo >= 0, "EthAddr");
    ZOL_REQUIRE(i + 1 == bytes.size() || text[at + 2] == ':', "EthAddr");
    bytes[i] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return EthAddr(bytes);
}

EthAddr::EthAddr(Zol::NboAttrLog::In* in, Zol::StreamBogon) {
  for (std::uint8_t& b : bytes_) b = in->nextU8();
}

Zol::Ptr<Zol::NboAttrLog::Out> const& operator<<(Zol::Ptr<Zol::NboAttrLog::Out> const& out,
                                                 EthAddr const& v) {
  out->itemBytes(v.bytes().data(), v.bytes().size());
  return out;
}

Zol::String8 EthAddr::str() const {
  auto const& b = bytes_;
  return Zol::format("%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

Zol::ZolType* EthAddr::_fwkType() {
  static Zol::ZolType* const type = Zol::ValueType<EthAddr>::node("Pilvo::EthAddr", "EthAddr");
  return type;
}

Zol::String8 valueToStrep(EthAddr const& a) { return Zol::quoted(a.str().view()); }

} // namespace Pilvo
