// The pending state of a flow-out, written once for every generated flow-out class:
// its bit words with their start rule, and its dirty key sets.
//
// A flow-out class has one 32-bit word of bits (a role subclass a second one for
// its own attributes): a dirty bit per attribute whose value is still to be
// written, a has-synced bit per collection (set once the whole collection has
// been written). Each collection also has a dirty key set: the keys of the
// members whose change is still to be written, each with a flag.
#pragma once

#include "entities/Export.h"

#include <Zol/HashMap>
#include <Zol/NboAttrLogFlow>
#include <Zol/Ptr>

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

namespace Quorvane::attrlog {

// One bit of a flow-out word: the attribute it stands for and how it starts.
struct FlowBit {
  enum Kind : std::uint8_t {
    dirty,       // set: the attribute's value is still to be written
    startClean,  // a dirty bit that starts clear whatever the start attribute
    hasSynced,   // set: the whole collection has been written
  };
  std::uint32_t attr;
  Kind kind;
};

// The word a flow-out starting at `start` begins with; bit i stands for bits[i].
// Ids compare unsigned, so a negative start behaves as one past every attribute:
// a flow-out from `start` has every attribute from it on dirty and every
// collection from it on unsynced. O(bits).
constexpr std::uint32_t startWord(std::span<FlowBit const> bits, std::uint32_t start) noexcept {
  std::uint32_t w = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    bool const on = bits[i].kind == FlowBit::dirty       ? start <= bits[i].attr
                    : bits[i].kind == FlowBit::hasSynced ? start > bits[i].attr
                                                         : false;
    w |= std::uint32_t(on) << i;
  }
  return w;
}

// The bits of a word that mean "still to write" when set (dirty bits), and those
// that mean it when clear (has-synced bits).
constexpr std::uint32_t dirtyMask(std::span<FlowBit const> bits) noexcept {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i].kind != FlowBit::hasSynced) m |= 1u << i;
  return m;
}
constexpr std::uint32_t syncedMask(std::span<FlowBit const> bits) noexcept {
  std::uint32_t m = 0;
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i].kind == FlowBit::hasSynced) m |= 1u << i;
  return m;
}

// A word of a flow-out; the generated subclasses name each bit's setter.
class DirtyWord {
 public:
  std::uint32_t value() const noexcept { return bits_; }
  bool bit(unsigned n) const noexcept { return (bits_ >> n) & 1u; }
  void bitIs(unsigned n, bool on) noexcept { bits_ = on ? bits_ | (1u << n) : bits_ & ~(1u << n); }
  void valueIs(std::uint32_t bits) noexcept { bits_ = bits; }
  // Something still to write: a dirty bit set or a has-synced bit clear. Two mask tests.
  bool pending(std::uint32_t dirty, std::uint32_t synced) const noexcept {
    return (bits_ & dirty) != 0 || (~bits_ & synced) != 0;
  }

 private:
  std::uint32_t bits_ = 0;
};

// An element of a dirty key set (the generated element class is Self): the key
// of a member whose change is pending and its flag. The link holds the next
// element of its chain counted; the key's text, if any, is counted too. Its
// destruction releases the key, then the link, which may end the rest of a
// chain that nothing else holds.
template <class Self, class K>
class DirtyKey : public Zol::PtrInterface {
 public:
  DirtyKey(K key, bool value) noexcept : key_(std::move(key)), value_(value) {}

  K const& key() const noexcept { return key_; }
  bool value() const noexcept { return value_; }
  void valueIs(bool value) noexcept { value_ = value; }

 private:
  template <class> friend struct Zol::HashMapLink;
  Zol::Ptr<Self> fwkHmNext;
  K key_;
  bool value_;
  std::uint32_t fwkHmHash = 0;  // the reversed key hash, stored by the set at insertion
};

template <class T, class K>
using DirtyKeySet = Zol::HashMap<T, K, bool>;

// Links a new element without looking for the key (an equal key goes after the one
// there). O(chain), one allocation; O(n) more when the set grows.
template <class T, class K>
Zol::Ptr<T> dirtyKeyNew(DirtyKeySet<T, K>& set, K key, bool value) {
  auto e = Zol::Ptr<T>::adopt(new T(std::move(key), value));
  set.insert(e.ptr());
  return e;
}

// Update or insert: the key's element takes the flag, else a new one is linked.
// O(chain) hash compares, keys compared where the hashes match.
template <class T, class K>
void dirtyKeyIs(DirtyKeySet<T, K>& set, K const& key, bool value) {
  if (T* e = set.find(key))
    e->valueIs(value);
  else
    (void)dirtyKeyNew(set, key, value);
}

// Removes the key's element: its flag, false when the key is absent. The element
// goes unless an iterator still holds it.
template <class T, class K>
bool dirtyKeyDel(DirtyKeySet<T, K>& set, K const& key) {
  T* e = set.find(key);
  if (!e) return false;
  return set.deleteMember(e)->value();
}

// Removes the element the iterator stands at, leaving the iterator there: its
// flag, false at the end or when that element has already left the set.
template <class T, class K>
bool dirtyKeyDel(DirtyKeySet<T, K>& set, typename DirtyKeySet<T, K>::Iterator& it) {
  T* e = it.ptr();
  if (!e) return false;
  Zol::Ptr<T> const gone = set.deleteMember(e);
  return gone && gone->value();
}

// Resume positions (freeResyncState): each frees the current attribute's slot
// when it holds one, and does nothing otherwise. O(log attributes) for a bookmark.
template <class K>
void freeBookmark(Zol::NboAttrLog::FlowOut* f) {
  K key;
  (void)Zol::NboAttrLog::zolFlowOutBookmarkDeq(f, key);
}
inline void freeTextPosition(Zol::NboAttrLog::FlowOut* f) {
  Zol::String8::IteratorConst position;
  (void)Zol::NboAttrLog::zolFlowOutValueDeq(f, position);
}

} // namespace Quorvane::attrlog

// Every element of a dirty key set is keyed by its own key.
template <class T, class K>
  requires std::is_base_of_v<Quorvane::attrlog::DirtyKey<T, K>, T>
struct Zol::HashMapKey<T, K> {
  static K const& key(T const& e) noexcept { return e.key(); }
};
