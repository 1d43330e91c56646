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
  String8 text;
  bool quoted = false;
};

// The text a quoted body denotes, up to its closing quote, whose offset in
// `body` goes to `close`: a backslash takes the next character as it is.
// Nothing when no closing quote follows. O(n); a body without a backslash
// before its closing quote is copied in one piece.
std::optional<String8> unquoted(std::string_view body, std::size_t& close) {
  std::size_t stop = body.find_first_of("'\\");
  if (stop == std::string_view::npos) return std::nullopt;
  if (body[stop] == '\'') {
    close = stop;
    return String8(body.substr(0, stop));
  }
  std::string text(body.substr(0, stop));
  for (std::size_t i = stop; i < body.size(); ++i) {
    if (body[i] == '\'') {
      close = i;
      return String8(text);
    }
    if (body[i] == '\\' && ++i == body.size()) break;
    text += body[i];
  }
  return std::nullopt;
}

// One text as the string reader reads it: a quoted text (the position then
// after the closing quote) or the rest up to `end`, taken as it stands.
// Nothing, with the position unchanged, for an unterminated quote.
std::optional<Read> readText(String8::IteratorConst& pos, String8::IteratorConst const& end) {
  std::string_view text = pos.text().view();
  Range r = rangeOf(pos, end);
  if (r.from < r.to && text[r.from] == '\'') {
    std::size_t close = 0;
    std::optional<String8> value = unquoted(text.substr(r.from + 1, r.to - r.from - 1), close);
    if (!value) return std::nullopt;
    pos.positionIs(std::int32_t(r.from + 1 + close + 1));
    return Read{std::move(*value), true};
  }
  pos.positionIs(std::int32_t(r.to));
  return Read{String8(text.substr(r.from, r.to - r.from)), false};
}

// What a reference text names: the full name before the last '#' and the
// serial after it (decimal digits only, within 32 bits).
struct Reference {
  std::string_view fullName;
  std::uint32_t serial;
};
std::optional<Reference> referenceOf(std::string_view text) {
  std::size_t hash = text.rfind('#');
  if (hash == std::string_view::npos || hash + 1 == text.size()) return std::nullopt;
  std::uint64_t serial = 0;
  for (char c : text.substr(hash + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    serial = serial * 10 + std::uint64_t(c - '0');
    if (serial > 0xffffffffu) return std::nullopt;
  }
  return Reference{text.substr(0, hash), std::uint32_t(serial)};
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

// Only a quoted text can denote an entity, and only while both its serial and
// its full name are the entity's. An unterminated quote is one more text that
// denotes nothing: it is read to the end. O(text + depth of the entity).
Ptr<Entity> sequenceToValueOfPtr(String8::IteratorConst& pos, String8::IteratorConst const& end,
                                 Entity*) {
  std::optional<Read> read = readText(pos, end);
  if (!read) {
    pos.positionIs(std::int32_t(rangeOf(pos, end).to));
    return nullptr;
  }
  std::optional<Reference> ref = read->quoted ? referenceOf(read->text.view()) : std::nullopt;
  if (!ref) return nullptr;
  Entity* e = Entity::entityOfTextSerial(ref->serial);
  // A dying entity is no longer named by its text: a count taken on it could outlive it.
  if (!e || e->isBeingDestroyed()) return nullptr;
  return e->fullName().view() == ref->fullName ? Ptr<Entity>(e) : nullptr;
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
