/*
 * Stores text in reference-counted heap blocks that carry their length, hash and terminating NUL,
 * so copying a string changes a count and not the characters. Constructors obtain a block from
 * Data::make together with a reference for the new owner, and deleteRef gives that reference back.
 * The free functions below assemble their text in a standard container and then copy it into such
 * a block.
 */
#include <Zol/String>
#include <Zol/Ptr>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <vector>

namespace Zol {

using S = StringN<unsigned char>;

namespace {
constexpr std::uint32_t fnvOffsetBasis = 2166136261u;

std::uint32_t fnv1a(char const* s, std::size_t n) noexcept {
  std::uint32_t h = fnvOffsetBasis;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(s[i]);
    h *= 16777619u;
  }
  return h;
}
} // namespace

S::Data* S::Data::empty() noexcept {
  // Its count starts far from zero and is never released to zero, so it is
  // never freed; constant-initialised, so it is there before any static constructor.
  static constinit Data block(1u << 30, fnvOffsetBasis);
  block.newRef();
  return &block;
}

// A null s is accepted with n of 0, because the length test returns before s is read. The upper
// limit keeps lengths within a signed 32-bit integer.
S::Data* S::Data::make(char const* s, std::size_t n) {
  if (n == 0) return empty();
  if (n > 0x7fffffffu) throwRangeException("string too long");
  void* mem = std::malloc(offsetof(Data, chars_) + n + 1);
  if (!mem) throw std::bad_alloc();
  Data* d = static_cast<Data*>(mem);
  d->refs_ = 1;
  d->size_ = static_cast<std::uint32_t>(n);
  d->hash_ = fnv1a(s, n);
  std::memcpy(d->chars_, s, n);
  d->chars_[n] = 0;
  return d;
}

void S::Data::newRef() const noexcept {
  if (VFPtrInterface::enableThreadSafePointers)
    std::atomic_ref<std::uint32_t>(refs_).fetch_add(1, std::memory_order_relaxed);
  else
    ++refs_;
}

void S::Data::deleteRef() const noexcept {
  std::uint32_t left;
  if (VFPtrInterface::enableThreadSafePointers)
    left = std::atomic_ref<std::uint32_t>(refs_).fetch_sub(1, std::memory_order_acq_rel) - 1;
  else
    left = --refs_;
  if (left == 0) std::free(const_cast<Data*>(this));
}

S::StringN() noexcept : d_(Data::empty()) {}
S::StringN(char const* s) : d_(Data::make(s, s ? std::strlen(s) : 0)) {}
S::StringN(char const* s, std::size_t n) : d_(Data::make(s, n)) {}
S::StringN(std::string_view s) : StringN(s.data(), s.size()) {}
// The source keeps its text: a move shares the block like a copy.
S::StringN(StringN&& o) noexcept : d_(o.d_) { d_->newRef(); }

S& S::operator=(StringN const& o) noexcept {
  // The new reference is taken before the old one is dropped: on self-assignment with a count of
  // 1, the other order would free the block still in use.
  o.d_->newRef();
  d_->deleteRef();
  d_ = o.d_;
  return *this;
}
S& S::operator=(StringN&& o) noexcept { return *this = static_cast<StringN const&>(o); }

String8 operator+(String8 const& a, String8 const& b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a.view()).append(b.view());
  return String8(s);
}
String8 operator+(String8 const& a, char const* b) { return a + String8(b); }

std::ostream& operator<<(std::ostream& os, S const& s) {
  return os.write(s.charPtr(), static_cast<std::streamsize>(s.size()));
}

String8 format(char const* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  // This pass measures and uses up ap, so the writing pass needs the copy. For "%d" with 42, n is
  // 2 and the buffer gets 3 bytes, the last for the NUL.
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return String8();
  }
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
  va_end(ap2);
  return String8(buf.data(), static_cast<std::size_t>(n));
}

String8 quoted(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s += '\'';
  for (char c : text) {
    // The added backslash lets a reader tell a quote in the text from the closing one: it's
    // becomes 'it\'s'.
    if (c == '\'' || c == '\\') s += '\\';
    s += c;
  }
  s += '\'';
  return String8(s);
}

String8 valueToStrep(Name const& name) { return quoted(name.view()); }

} // namespace Zol
