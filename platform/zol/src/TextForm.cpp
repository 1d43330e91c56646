#include <Zol/Exception>
#include <Zol/TextForm>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace Zol {

namespace {

// A position clamped into the text.
std::size_t clamped(std::int32_t position, String8 const& text) noexcept {
  if (position < 0) return 0;
  return std::min<std::size_t>(std::size_t(position), text.size());
}

// The characters of pos's text from pos up to end, both clamped into the text.
struct Range {
  std::size_t from;
  std::size_t to;
};
Range rangeOf(String8::IteratorConst const& pos, String8::IteratorConst const& end) noexcept {
  std::size_t from = clamped(pos.position(), pos.text());
  return {from, std::max(from, clamped(end.position(), pos.text()))};
}

struct Read {
  std::string_view text;
  bool quoted = false;
};

// One text as the string reader reads it: a quoted text (the position then
// after the closing quote) or the rest up to `end`. Nothing, with the position
// unchanged, for an unterminated quote.
std::optional<Read> readText(String8::IteratorConst& pos, String8::IteratorConst const& end) {
  std::string_view text = pos.text().view();
  Range r = rangeOf(pos, end);
  if (r.from < r.to && text[r.from] == '\'') {
    std::size_t close = text.find('\'', r.from + 1);
    if (close == std::string_view::npos || close >= r.to) return std::nullopt;
    pos.positionIs(std::int32_t(close + 1));
    return Read{text.substr(r.from + 1, close - r.from - 1), true};
  }
  pos.positionIs(std::int32_t(r.to));
  return Read{text.substr(r.from, r.to - r.from), false};
}

// The serial after the last '#': decimal digits only, within 32 bits.
std::optional<std::uint32_t> serialOf(std::string_view text) {
  std::size_t hash = text.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == text.size()) return std::nullopt;
  std::uint64_t serial = 0;
  for (char c : text.substr(hash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    serial = serial * 10 + std::uint64_t(c - '0');
    if (serial > 0xffffffffu) return std::nullopt;
  }
  return std::uint32_t(serial);
}

} // namespace

String8::String8(IteratorConst const& from)
    : StringN(from.text().view().substr(clamped(from.position(), from.text()))) {}

String8 sequenceToValue(String8::IteratorConst& pos, String8::IteratorConst const& end,
                        String8*) {
  std::optional<Read> read = readText(pos, end);
  if (!read)
    throwRangeException(format("unterminated quote at column %lld", (long long)pos.position()));
  return String8(read->text);
}

// Only a quoted text can denote an entity. An unterminated quote is one more
// text that denotes nothing: it is read to the end.
Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& pos, String8::IteratorConst const& end,
                                 Entity*) {
  std::optional<Read> read = readText(pos, end);
  if (!read) {
    pos.positionIs(std::int32_t(rangeOf(pos, end).to));
    return nullptr;
  }
  std::optional<std::uint32_t> serial = read->quoted ? serialOf(read->text) : std::nullopt;
  return serial ? Ptr<Entity>(Entity::entityOfTextSerial(*serial)) : nullptr;
}

void cannotConvert(String8::IteratorConst const& pos, String8::IteratorConst const& end,
                   std::type_info const& type) {
  Range r = rangeOf(pos, end);
  String8 text(pos.text().view().substr(r.from, r.to - r.from));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  String8 typeName(status == 0 && demangled ? demangled.get() : type.name());
  throw ConversionException(String8("cannot convert '") + text + "' to " + typeName);
}

} // namespace Zol
