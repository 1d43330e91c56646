// The dirty key set written once for every flow-out: the order of its walk,
// update or insert, both deletes and the life of its elements, on a key whose
// reversed hash the test chooses.
#include "attrlog/FlowOutState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

// A key whose reversed hash the test chooses, ordered by (reversed hash, tie);
// so the order a set must keep is known without the set's own code.
namespace fotest {
struct Key {
  std::uint32_t reversed = 0;
  int tie = 0;
  friend bool operator==(Key const&, Key const&) = default;
  friend bool operator<(Key const& a, Key const& b) noexcept {
    return a.reversed != b.reversed ? a.reversed < b.reversed : a.tie < b.tie;
  }
  friend std::ostream& operator<<(std::ostream& os, Key const& k) {
    return os << "{" << std::hex << k.reversed << "," << std::dec << k.tie << "}";
  }
};
inline std::uint32_t zolKeyHash(Key const& k) noexcept { return Zol::bitReverse(k.reversed); }

// The element template instantiated with that key, as the generated ones are.
class Element final : public Quorvane::attrlog::DirtyKey<Element, Key> {
 public:
  using DirtyKey::DirtyKey;
  ~Element() override { ++destroyed; }
  static inline int destroyed = 0;
};
} // namespace fotest

namespace {

namespace attrlog = Quorvane::attrlog;
using fotest::Element;
using fotest::Key;
using Set = attrlog::DirtyKeySet<Element, Key>;

std::vector<Key> walk(Set& set) {
  std::vector<Key> keys;
  for (Set::Iterator it(&set); it.ptr(); it.advance()) keys.push_back(it.ptr()->key());
  return keys;
}

std::vector<Key> sorted(std::vector<Key> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Keys whose reversed hashes differ in their top bits, so that they spread over
// buckets, and keys with one reversed hash, which share a chain.
std::vector<Key> const mixedKeys = {
    {0xc0000000u, 2}, {0x40000000u, 0}, {0xc0000000u, 1}, {0x00000001u, 0}, {0x80000000u, 0},
    {0xc0000000u, 0}, {0xffffffffu, 0}, {0x40000000u, 3}, {0x00000000u, 0}, {0x40000000u, 1},
};

TEST(FlowOutState, AKeySetWalksByReversedHashThenKeyWhateverItsBuckets) {
  Set set;
  EXPECT_EQ(set.bucketCount(), 1u);
  std::vector<Key> inserted;
  for (Key const& k : mixedKeys) {
    (void)attrlog::dirtyKeyNew(set, k, true);
    inserted.push_back(k);
    EXPECT_EQ(walk(set), sorted(inserted))
        << inserted.size() << " keys, " << set.bucketCount() << " buckets";
  }
  EXPECT_GT(set.bucketCount(), 1u) << "it grew";
  for (unsigned buckets : {1u, 2u, 4u, 64u}) {
    set.bucketCountIs(buckets);
    EXPECT_EQ(walk(set), sorted(mixedKeys)) << buckets << " buckets";
  }
}

TEST(FlowOutState, AKeySetUpdatesOrInsertsAndDeletesOnce) {
  Set set;
  Key const k{0x40000000u, 7};
  attrlog::dirtyKeyIs(set, k, true);
  std::uint32_t const version = set.version();
  attrlog::dirtyKeyIs(set, k, false);
  EXPECT_EQ(set.count(), 1u);
  EXPECT_EQ(set.version(), version) << "an update is no insertion";
  EXPECT_FALSE(set.find(k)->value()) << "the last flag";
  attrlog::dirtyKeyIs(set, k, true);
  attrlog::dirtyKeyIs(set, Key{0x40000000u, 8}, false);  // same chain, another key
  EXPECT_EQ(set.count(), 2u);
  EXPECT_TRUE(attrlog::dirtyKeyDel(set, k)) << "the flag it held";
  EXPECT_FALSE(attrlog::dirtyKeyDel(set, k)) << "gone";
  EXPECT_FALSE(attrlog::dirtyKeyDel(set, Key{0x40000000u, 8})) << "held false";
  EXPECT_EQ(set.count(), 0u);
}

TEST(FlowOutState, ADeleteAtAnIteratorLeavesItWhereItStands) {
  Set set;
  for (Key const& k : mixedKeys) attrlog::dirtyKeyIs(set, k, k.tie != 0);
  int const before = Element::destroyed;
  Set::Iterator it(&set);
  it.advance();  // the second in walk order
  Element* e = it.ptr();
  Key const at = e->key();
  attrlog::dirtyKeyIs(set, at, true);
  EXPECT_TRUE(attrlog::dirtyKeyDel(set, it));
  EXPECT_EQ(it.ptr(), e) << "not advanced; the iterator keeps the element alive";
  EXPECT_EQ(Element::destroyed, before);
  EXPECT_EQ(set.find(at), nullptr);
  EXPECT_FALSE(attrlog::dirtyKeyDel(set, it)) << "already out";
  EXPECT_EQ(set.count(), mixedKeys.size() - 1);
  it.advance();
  EXPECT_EQ(Element::destroyed, before + 1) << "let go when the iterator moves on";
  std::vector<Key> rest = sorted(mixedKeys);
  rest.erase(std::find(rest.begin(), rest.end(), at));
  EXPECT_EQ(walk(set), rest);
  Set::Iterator end(&set);
  while (end.ptr()) end.advance();
  EXPECT_FALSE(attrlog::dirtyKeyDel(set, end)) << "at the end";
  EXPECT_EQ(set.count(), mixedKeys.size() - 1);
}

} // namespace
