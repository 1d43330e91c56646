/*
 * Checks Zol::HashMap with Google Test: iteration order, bucket growth, iterators that outlast
 * changes to the map, lookup and reference counting. Test keys carry a hash picked by the test, so
 * bucket and chain positions can be worked out by hand. Items hold the next link the map uses and
 * bump a caller's counter when destroyed, which makes ownership observable. The fixture's add()
 * inserts and hands back a bare pointer; walk() reads the map back in iteration order for
 * comparison with an expected list. Counters must outlive the maps and items that count into them.
 */
#include <Zol/HashMap>

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace hmtest {

// A key whose hash the test chooses; ordered by hash, then id.
struct Key {
  std::uint32_t hash = 0;
  int id = 0;
  // Defaulting the three-way comparison also supplies ==, which the lookups and the EXPECT_EQ
  // checks need.
  friend auto operator<=>(Key const&, Key const&) = default;
  friend std::ostream& operator<<(std::ostream& os, Key const& k) {
    return os << "{" << k.hash << "," << k.id << "}";
  }
};
// Stands in the key's own namespace so that argument-dependent lookup can find it from the map's
// code.
inline std::uint32_t zolKeyHash(Key const& k) noexcept { return k.hash; }

// A key that counts how often it is hashed or compared: stands for a key whose
// characters live in a block of their own, which a chain walk should not touch
// until the hashes match.
struct CountedKey {
  // Shared by every CountedKey, so a test must reset it after its setup and before it measures.
  static inline int touches = 0;
  std::uint32_t hash = 0;
  int id = 0;
  friend bool operator==(CountedKey const& a, CountedKey const& b) noexcept {
    ++touches;
    return a.hash == b.hash && a.id == b.id;
  }
  friend bool operator<(CountedKey const& a, CountedKey const& b) noexcept {
    ++touches;
    return a.hash != b.hash ? a.hash < b.hash : a.id < b.id;
  }
};
inline std::uint32_t zolKeyHash(CountedKey const& k) noexcept {
  ++CountedKey::touches;
  return k.hash;
}

// Member type for the maps under test. Each item adds one to the counter in its destructor, so the
// int behind destroyed_ must outlive the last reference to the item.
template <class K>
class Item : public Zol::PtrInterface {
 public:
  Item(K key, int* destroyed) : key_(std::move(key)), destroyed_(destroyed) {}
  ~Item() override { ++*destroyed_; }
  K const& key() const noexcept { return key_; }
  // Exposes the private chain link so that tests can see whether a member is still linked.
  Item* link() const noexcept { return fwkHmNext.ptr(); }

 private:
  template <class>
  friend struct Zol::HashMapLink;
  K key_;
  int* destroyed_;
  // Item itself never uses this field; HashMapLink, as a friend, is the way in to it and to the
  // link below.
  std::uint32_t fwkHmHash = 0;
  // A counting pointer: an item keeps the next one in its chain alive.
  Zol::Ptr<Item> fwkHmNext;
};

} // namespace hmtest

template <class K>
struct Zol::HashMapKey<hmtest::Item<K>, K> {
  static K const& key(hmtest::Item<K> const& m) noexcept { return m.key(); }
};

namespace {

using hmtest::Key;
using Zol::Ptr;
using Item = hmtest::Item<Key>;
using Map = Zol::HashMap<Item, Key, Item>;

std::uint32_t rh(Key const& k) { return Zol::bitReverse(k.hash); }

// Iteration order as the container defines it, written independently of it.
bool ordersBefore(Key const& a, Key const& b) {
  // Equal reversed hashes mean equal hashes, so the tie-break in effect compares only the ids.
  return rh(a) != rh(b) ? rh(a) < rh(b) : a < b;
}

// Returns bare pointers, which add no reference counts; they stay valid only while the map or a
// Ptr still holds the members.
std::vector<Item*> walk(Map const& map) {
  std::vector<Item*> seen;
  for (Map::IteratorConst it(&map); it.ptr(); it.advance()) seen.push_back(it.ptr());
  return seen;
}

std::vector<Key> keys(std::vector<Item*> const& items) {
  std::vector<Key> out;
  for (Item* i : items) out.push_back(i->key());
  return out;
}

std::vector<Key> hashKeys(std::vector<std::uint32_t> const& hashes) {
  std::vector<Key> out;
  for (std::uint32_t h : hashes) out.push_back({h, 0});
  return out;
}

class HashMapTest : public ::testing::Test {
 protected:
  // The collection holds the only count on the member it returns.
  Item* add(Key k, Map& into) {
    // adopt() takes over the count the new item starts with. When m goes out of scope its count
    // goes too, leaving the map's; the returned pointer is therefore valid only while the item
    // stays in a map or another Ptr is taken.
    auto m = Ptr<Item>::adopt(new Item(k, &destroyed));
    into.insert(m.ptr());
    return m.ptr();
  }
  Item* add(Key k) { return add(k, map); }

  int destroyed = 0;  // outlives the map, whose members count into it
  Map map;
};

// ---- iteration order and bucket placement --------------------------------

struct Shape {
  unsigned buckets;
  std::vector<int> bucketOfHash4213;  // bucket of hashes 4, 2, 1 and 3
};

class HashMapShapeTest : public HashMapTest, public ::testing::WithParamInterface<Shape> {};

// Hash 4 is binary 100, which reverses to 0x20000000; hashes 2, 1 and 3 give 0x40000000,
// 0x80000000 and 0xC0000000, hence the order 4, 2, 1, 3. With 8 buckets the top three bits pick
// the bucket: 001, 010, 100 and 110, so 1, 2, 4 and 6. Changing the bucket count splits or joins
// runs of this order but never rearranges it.
TEST_P(HashMapShapeTest, OrderDependsOnlyOnKeysAndBucketIsTopBitsOfReversedHash) {
  std::vector<std::vector<std::uint32_t>> const insertionOrders = {
      {1, 2, 3, 4}, {4, 3, 2, 1}, {3, 1, 4, 2}};
  for (auto const& order : insertionOrders) {
    Map m;
    for (std::uint32_t h : order) add({h, 0}, m);
    EXPECT_EQ(keys(walk(m)), hashKeys({4, 2, 1, 3})) << "grown naturally";
    m.bucketCountIs(GetParam().buckets);
    ASSERT_EQ(m.bucketCount(), GetParam().buckets);
    EXPECT_EQ(keys(walk(m)), hashKeys({4, 2, 1, 3}));
    std::vector<int> buckets;
    for (Map::IteratorConst it(&m); it.ptr(); it.advance()) buckets.push_back(it.bucketIndex());
    EXPECT_EQ(buckets, GetParam().bucketOfHash4213);
  }
}

INSTANTIATE_TEST_SUITE_P(BucketCounts, HashMapShapeTest,
                         ::testing::Values(Shape{1, {0, 0, 0, 0}}, Shape{2, {0, 0, 1, 1}},
                                           Shape{8, {1, 2, 4, 6}}, Shape{64, {8, 16, 32, 48}}),
                         [](auto const& info) { return std::to_string(info.param.buckets); });

TEST_F(HashMapTest, EqualReversedHashesGoInKeyOrderAndDuplicatesAfterTheFirst) {
  Item* c = add({5, 3});
  Item* a = add({5, 1});
  Item* b = add({5, 2});
  Item* aDup = add({5, 1});
  EXPECT_EQ(walk(map), (std::vector<Item*>{a, aDup, b, c}));
  // The inner parentheses keep the preprocessor from splitting the macro argument at the comma in
  // the braces.
  EXPECT_EQ(map[(Key{5, 1})], a);
}

TEST_F(HashMapTest, GrowsByDoublingWhileMoreMembersThanBuckets) {
  struct Step {
    int members;
    unsigned buckets;
  };
  // The count doubles only once members exceed buckets: the third member outgrows 2 buckets and
  // gives 4, the fourth still fits, the fifth gives 8 and the ninth 16.
  for (Step s : {Step{1, 1}, Step{2, 2}, Step{3, 4}, Step{4, 4}, Step{5, 8}, Step{9, 16}}) {
    Map m;
    for (int i = 0; i < s.members; ++i) add({std::uint32_t(i), 0}, m);
    EXPECT_EQ(m.bucketCount(), s.buckets) << s.members << " members";
    EXPECT_EQ(m.count(), std::uint32_t(s.members));
  }
}

TEST_F(HashMapTest, RejectsABucketCountThatIsNoPowerOfTwo) {
  EXPECT_THROW(map.bucketCountIs(6), Zol::RangeException);
  EXPECT_THROW(map.bucketCountIs(0), Zol::RangeException);
}

// Random inserts (with colliding hashes and duplicate keys), removals and
// reshapes, checked against a sorted list after every step.
TEST_F(HashMapTest, StaysInIterationOrderThroughRandomChanges) {
  std::vector<Item*> model;  // iteration order; ties in insertion order
  // Keeps removed items alive, so no new item can reuse their addresses and pointer comparisons
  // stay unambiguous.
  std::vector<Ptr<Item>> removed;
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    // Unsigned arithmetic wraps, which the generator relies on. The upper half is used because the
    // low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 1500; ++step) {
    std::uint32_t const op = next(10);
    if (op < 6 || model.empty()) {
      // Hashes that differ only in high bits collide in small bucket arrays.
      Key k{next(8) | (next(4) << 28), int(next(3))};
      Item* m = add(k);
      // upper_bound lands after all equal keys, which matches the map's rule that a duplicate goes
      // behind those already there.
      auto at = std::upper_bound(model.begin(), model.end(), k, [](Key const& key, Item* i) {
        return ordersBefore(key, i->key());
      });
      model.insert(at, m);
    } else if (op < 9) {
      auto at = model.begin() + next(std::uint32_t(model.size()));
      // The returned Ptr keeps the item alive after the map lets go of it, so the link can still
      // be read below.
      Ptr<Item> gone = map.deleteMember(*at);
      ASSERT_EQ(gone.ptr(), *at);
      EXPECT_EQ(gone->link(), nullptr);
      model.erase(at);
      removed.push_back(gone);
    } else {
      // Picks a power of two from 1 to 64, often fewer buckets than members, so chains get long.
      map.bucketCountIs(1u << next(7));
    }
    ASSERT_EQ(walk(map), model) << "step " << step;
    ASSERT_EQ(map.count(), model.size());
  }
  // With duplicates present, find() must return the earliest one in iteration order, not just some
  // equal member.
  for (Item* m : model) {
    auto first = std::find_if(model.begin(), model.end(),
                              [m](Item* i) { return i->key() == m->key(); });
    EXPECT_EQ(map.find(m->key()), *first);
  }
  ASSERT_FALSE(removed.empty());
  EXPECT_EQ(map.deleteMember(removed.front().ptr()).ptr(), nullptr) << "no longer a member";
}

// ---- iterators --------------------------------------------------------------

TEST_F(HashMapTest, StartConstructorOnEmptyOrMissingCollectionIsAtTheEnd) {
  Map::IteratorConst onEmpty(&map);
  Map::Iterator onNone(nullptr);
  // Both pointers need one common type to share the list, hence the cast to IteratorConst.
  for (Map::IteratorConst const* it : {&onEmpty, static_cast<Map::IteratorConst*>(&onNone)}) {
    EXPECT_EQ(it->ptr(), nullptr);
    EXPECT_EQ(it->bucketIndex(), -1);
    EXPECT_FALSE(it->hasBookmark());
  }
  // Advancing at the end stays there.
  onEmpty.advance();
  onNone.advance();
  EXPECT_EQ(onEmpty.ptr(), nullptr);
  EXPECT_EQ(onNone.bucketIndex(), -1);
}

class HashMapAtKeyTest : public HashMapTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    for (std::uint32_t h : {1, 2, 3, 4}) add({h, 0});
    map.bucketCountIs(GetParam());
  }
};

// The iteration order is 4, 2, 1, 3. Key {5, 0} reverses to 0xA0000000, between 1 at 0x80000000
// and 3 at 0xC0000000. With 8 buckets it belongs in bucket 5, which is empty, so the iterator has
// to move on to bucket 6 to find 3. Hash 16 reverses to 0x08000000, ahead of everything.
TEST_P(HashMapAtKeyTest, StandsAtTheKeyOrAtItsFollower) {
  struct Case {
    Key key;
    Key expected;
    bool atEnd;
  };
  Case const cases[] = {
      {{1, 0}, {1, 0}, false},   // present
      {{4, 0}, {4, 0}, false},   // present, first
      {{3, 0}, {3, 0}, false},   // present, last
      {{1, 5}, {3, 0}, false},   // missing: same hash, later key
      {{5, 0}, {3, 0}, false},   // missing: between reversed hashes 1 and 3 (an empty bucket of 8)
      {{16, 0}, {4, 0}, false},  // missing: before every member
      {{3, 1}, {}, true},        // missing: after the last member
  };
  std::vector<Item*> const order = walk(map);
  std::vector<int> bucketOf;
  for (Map::IteratorConst it(&map); it.ptr(); it.advance()) bucketOf.push_back(it.bucketIndex());
  for (Case const& c : cases) {
    Map::IteratorConst it(&map, c.key);
    if (c.atEnd) {
      EXPECT_EQ(it.ptr(), nullptr) << c.key;
      EXPECT_EQ(it.bucketIndex(), -1) << c.key;
      continue;
    }
    ASSERT_NE(it.ptr(), nullptr) << c.key;
    EXPECT_EQ(it.ptr()->key(), c.expected) << c.key;
    // Position of the found member in the full walk, used to look up its bucket and the members
    // that should follow.
    auto pos = std::find(order.begin(), order.end(), it.ptr()) - order.begin();
    EXPECT_EQ(it.bucketIndex(), bucketOf[pos]) << c.key;
    // The walk goes on from there as a walk from the start would.
    std::vector<Item*> rest;
    for (; it.ptr(); it.advance()) rest.push_back(it.ptr());
    EXPECT_EQ(rest, std::vector<Item*>(order.begin() + pos, order.end())) << c.key;
  }
}

INSTANTIATE_TEST_SUITE_P(BucketCounts, HashMapAtKeyTest, ::testing::Values(1u, 8u),
                         [](auto const& info) { return std::to_string(info.param); });

// Removing each member in turn while standing on it: advance() goes on with
// the member that followed its key, whatever bucket that is in.
TEST_F(HashMapTest, AdvanceAfterRemovingTheCurrentMemberGoesToItsFollower) {
  for (unsigned buckets : {1u, 8u}) {
    for (std::size_t victim = 0; victim < 6; ++victim) {
      Map m;
      for (Key k : {Key{1, 0}, Key{2, 0}, Key{3, 0}, Key{4, 0}, Key{6, 0}, Key{6, 1}}) add(k, m);
      m.bucketCountIs(buckets);
      std::vector<Item*> const before = walk(m);
      // The counter also includes items from the maps of earlier rounds, so only the difference
      // counts.
      int const destroyedBefore = destroyed;

      std::vector<Item*> seen;
      Map::Iterator it(&m);
      for (std::size_t i = 0; i < victim; ++i, it.advance()) seen.push_back(it.ptr());
      ASSERT_EQ(it.ptr(), before[victim]);
      EXPECT_EQ(m.deleteMember(it.ptr()).ptr(), before[victim]);
      // The Ptr returned by deleteMember() was a temporary and is already gone, so the one
      // remaining count is the iterator's.
      EXPECT_EQ(it.ptr()->references(), 1u) << "the iterator keeps it alive";
      // Moving on drops that last count and destroys the item. From here its address in before
      // serves only for comparison and must not be dereferenced.
      it.advance();
      EXPECT_EQ(destroyed, destroyedBefore + 1);
      for (; it.ptr(); it.advance()) seen.push_back(it.ptr());

      std::vector<Item*> expected = before;
      expected.erase(expected.begin() + std::ptrdiff_t(victim));
      EXPECT_EQ(seen, expected) << buckets << " buckets, victim " << victim;
    }
  }
}

// Hashes 1 to 8 are visited as 8, 4, 2, 6, 1, 5, 3, 7, and two advances leave the iterator at 2.
// Key {4, 1} sorts between 4 and 2, so it is already behind and is not seen. Key {2, 1} comes
// next, and {7, 7} comes last.
TEST_F(HashMapTest, WalkVisitsMembersInsertedAfterItsPlaceOnlyAcrossGrowth) {
  for (std::uint32_t h = 1; h <= 8; ++h) add({h, 0});
  ASSERT_EQ(map.bucketCount(), 8u);
  std::vector<Key> const start = keys(walk(map));

  Map::IteratorConst it(&map);
  it.advance();
  it.advance();
  Key const here = it.ptr()->key();
  Key const before{start[1].hash, 1};  // orders between the first two visited
  Key const after{here.hash, 1};       // right after the current member
  Key const farAfter{start.back().hash, 7};
  // Eight members fill eight buckets, so this insertion already doubles the array to 16 while the
  // iterator stands in it.
  add(before);
  add(after);
  add(farAfter);  // the ninth member grows the bucket array
  ASSERT_EQ(map.bucketCount(), 16u);

  std::vector<Key> seen;
  for (it.advance(); it.ptr(); it.advance()) seen.push_back(it.ptr()->key());
  std::vector<Key> expected = {after};
  expected.insert(expected.end(), start.begin() + 3, start.end());
  expected.push_back(farAfter);
  EXPECT_EQ(seen, expected);
}

TEST_F(HashMapTest, WalkSurvivesReshapingUnderIt) {
  for (std::uint32_t h = 1; h <= 8; ++h) add({h, 0});
  std::vector<Item*> const order = walk(map);
  for (unsigned buckets : {1u, 64u, 8u}) {
    Map::IteratorConst it(&map);
    it.advance();
    map.bucketCountIs(buckets);
    std::vector<Item*> seen;
    // The iterator stood at the second member when the buckets changed, so the rest starts at
    // index 2 of the old order.
    for (it.advance(); it.ptr(); it.advance()) seen.push_back(it.ptr());
    EXPECT_EQ(seen, std::vector<Item*>(order.begin() + 2, order.end())) << buckets << " buckets";
  }
}

TEST_F(HashMapTest, WalkSkipsAMemberRemovedAheadOfIt) {
  Item* a = add({1, 0});
  add({1, 1});
  Item* c = add({1, 2});
  Map::IteratorConst it(&map);
  ASSERT_EQ(it.ptr(), a);
  // All three keys share a hash, so a's link is the member {1, 1}.
  map.deleteMember(a->link());
  it.advance();
  EXPECT_EQ(it.ptr(), c);
}

// After an unrelated change the walk must not skip a duplicate of the key it stands at.
TEST_F(HashMapTest, WalkResumesAtADuplicateOfTheCurrentKey) {
  Item* first = add({7, 0});
  Item* dup = add({7, 0});
  Map::IteratorConst it(&map);
  ASSERT_EQ(it.ptr(), first);
  // Changes the map's version and, as the third member, doubles its two buckets. Hash 99 reverses
  // to 0xC6000000, before 7 at 0xE0000000, so the new member lies behind the iterator. Resuming at
  // the first key greater than {7, 0} would miss the duplicate.
  add({99, 0});
  it.advance();
  EXPECT_EQ(it.ptr(), dup);
}

TEST_F(HashMapTest, BookmarkNeedsAMemberWithANonDefaultKey) {
  add({});
  // Hash 0 alone does not make a key the default one; the id differs, so this member gives a
  // bookmark.
  add({0, 1});
  Map::IteratorConst it(&map);
  ASSERT_EQ(it.ptr()->key(), Key{});
  EXPECT_FALSE(it.hasBookmark());
  it.advance();
  EXPECT_TRUE(it.hasBookmark());
  it.advance();
  EXPECT_FALSE(it.hasBookmark()) << "at the end";

  using NameItem = hmtest::Item<Zol::Name>;
  // Declared before names, so it is destroyed after the items that count into it.
  int gone = 0;
  Zol::HashMap<NameItem, Zol::Name, NameItem> names;
  for (char const* n : {"", "eth0"})
    names.insert(Ptr<NameItem>::adopt(new NameItem(n, &gone)).ptr());
  EXPECT_FALSE(decltype(names)::TIterator(&names, Zol::Name()).hasBookmark());
  EXPECT_TRUE(decltype(names)::TIterator(&names, Zol::Name("eth0")).hasBookmark());
  EXPECT_EQ(names[Zol::Name("eth0")]->key(), Zol::Name("eth0"));
}

// ---- lookup, key operations, ownership ------------------------------------

TEST_F(HashMapTest, LookupFindsOnlyAnEqualKey) {
  Item* a = add({3, 1});
  add({3, 2});
  EXPECT_EQ(map[(Key{3, 1})], a);
  EXPECT_EQ(map[(Key{3, 3})], nullptr) << "same chain, no equal key";
  EXPECT_EQ(map[(Key{2, 0})], nullptr) << "other bucket";
  Map empty;
  EXPECT_EQ(empty[Key{}], nullptr);
}

// The test hashes differ only in bits 24 to 26, which reverse to bits 7 to 5. A bucket index for
// 2^20 buckets uses the top 20 bits, so all of them land in bucket 0. The chain order by reversed
// hash is 1, 5, 3, 7, and 6 goes in front.
TEST(HashMapKeyTouchTest, ChainWalksCompareKeysOnlyWhereTheHashesMatch) {
  using CItem = hmtest::Item<hmtest::CountedKey>;
  using CMap = Zol::HashMap<CItem, hmtest::CountedKey, CItem>;
  int destroyed = 0;
  CMap m;
  m.bucketCountIs(1u << 20);  // no growth below: one chain per bucket stays as it is
  // Hashes that share the top bits after reversal: one bucket, one chain of four.
  for (std::uint32_t low : {1u, 3u, 5u, 7u})
    m.insert(Ptr<CItem>::adopt(new CItem({low << 24, 0}, &destroyed)).ptr());
  // Each operation hashes the key it is given once; beyond that only a member
  // with an equal hash has its key read.
  int& touches = hmtest::CountedKey::touches;
  touches = 0;
  m.insert(Ptr<CItem>::adopt(new CItem({6u << 24, 0}, &destroyed)).ptr());
  EXPECT_EQ(touches, 1) << "insert";
  // Passes four members with other hashes before reaching 7, yet adds just two touches: one to
  // hash the argument and one to compare it with the match.
  EXPECT_NE(m.find({7u << 24, 0}), nullptr);
  EXPECT_EQ(touches, 3) << "hit: the match only";
  EXPECT_EQ(m.find({2u << 24, 0}), nullptr);
  EXPECT_EQ(touches, 4) << "miss";
  EXPECT_NE(CMap::IteratorConst(&m, {5u << 24, 0}).ptr(), nullptr);
  EXPECT_EQ(touches, 6) << "at-key iterator";
  m.emptyAll();
}

TEST(HashMapHeapTest, AnEmptyCollectionAllocatesNothing) {
  // glibc's figure for bytes in allocated blocks; it must read the same once the empty map exists.
  std::size_t const before = mallinfo2().uordblks;
  {
    Map empty;
    EXPECT_EQ(mallinfo2().uordblks, before);
    EXPECT_EQ(empty.bucketCount(), 1u);
    EXPECT_EQ(Map::IteratorConst(&empty).ptr(), nullptr);
  }
  // Growing out of the inline bucket and back into it keeps every member.
  int destroyed = 0;
  {
    Map m;
    m.insert(Ptr<Item>::adopt(new Item({1, 0}, &destroyed)).ptr());
    m.insert(Ptr<Item>::adopt(new Item({2, 0}, &destroyed)).ptr());
    // The second insertion had grown the map to two buckets, so this call moves both chains back
    // into one.
    m.bucketCountIs(1);
    EXPECT_EQ(keys(walk(m)), (std::vector<Key>{{2, 0}, {1, 0}}));
  }
  EXPECT_EQ(destroyed, 2);
}

TEST_F(HashMapTest, KeyOperationTable) {
  Item* m = add({6, 2});
  auto const* vt = map.zolVTable();
  EXPECT_EQ(vt, Map().zolVTable()) << "one table per collection type";
  EXPECT_EQ(vt->hash(m), Zol::bitReverse(6));
  Key const equal{6, 2}, less{6, 1}, greater{7, 0};
  EXPECT_TRUE(vt->keyEquals(&equal, m));
  EXPECT_FALSE(vt->keyEquals(&less, m));
  // A null key orders before any member.
  EXPECT_TRUE(vt->keyLessThan(nullptr, m));
  EXPECT_TRUE(vt->keyLessThan(&less, m));
  EXPECT_FALSE(vt->keyLessThan(&equal, m));
  EXPECT_FALSE(vt->keyLessThan(&greater, m));

  int gone = 0;
  auto a = Ptr<Item>::adopt(new Item({1, 0}, &gone));
  auto b = Ptr<Item>::adopt(new Item({2, 0}, &gone));
  vt->setNext(a.ptr(), b.ptr());
  vt->setNext(a.ptr(), b.ptr());
  // One count belongs to b itself and one to a's link. Setting the link again must not leave a
  // third, or b would never be destroyed.
  EXPECT_EQ(b->references(), 2u) << "setting the same link again counts nothing";
  EXPECT_EQ(vt->link(a.ptr()), b.ptr());
  vt->setNext(a.ptr(), nullptr);
  EXPECT_EQ(b->references(), 1u);
}

TEST_F(HashMapTest, HoldsOneCountPerMemberAndReleasesAllWhenEmptiedOrDestroyed) {
  Ptr<Item> kept;
  {
    Map m;
    for (std::uint32_t h = 0; h < 20; ++h) add({h % 3, int(h)}, m);
    for (Item* i : walk(m)) EXPECT_EQ(i->references(), 1u);
    // Member h = 4 has hash 4 % 3 = 1, so this key exists. Holding it past the map's lifetime
    // leaves 19 of the 20 items destroyed.
    kept = m[Key{1, 4}];
  }
  EXPECT_EQ(destroyed, 19);
  // The map must clear the link as it lets a member go; otherwise a kept item would hold on to its
  // old follower and could not be inserted again.
  EXPECT_EQ(kept->link(), nullptr);
  EXPECT_EQ(kept->references(), 1u);

  for (std::uint32_t h = 0; h < 5; ++h) add({h, 0});
  std::uint32_t const version = map.version();
  map.emptyAll();
  // The 19 from before plus these five; kept still holds the twentieth item of the first map.
  EXPECT_EQ(destroyed, 24);
  EXPECT_EQ(map.count(), 0u);
  EXPECT_NE(map.version(), version);
  EXPECT_EQ(Map::IteratorConst(&map).ptr(), nullptr);
}

TEST_F(HashMapTest, InsertionAndRemovalChangeTheVersion) {
  std::uint32_t v = map.version();
  Item* m = add({1, 0});
  EXPECT_NE(map.version(), v);
  v = map.version();
  map.deleteMember(m);
  EXPECT_NE(map.version(), v);
}

TEST_F(HashMapTest, InsertingAMemberWithASetLinkStopsTheProcess) {
  Item* linked = add({1, 0});
  // Shares the hash of the first member and sorts after it, so it becomes the target of that
  // member's link.
  add({1, 1});
  ASSERT_NE(linked->link(), nullptr);
  Map other;
  // The insertion runs in a child process, so other stays empty here. The pattern names the
  // check's position in the header and its text, so moving or rewording that check means updating
  // it.
  EXPECT_DEATH(other.insert(linked), "Zol/HashMap:333.*t->fwkHmNext\\(\\) == 0");
}

} // namespace
