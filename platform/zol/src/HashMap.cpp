#include <Zol/HashMap>

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace Zol {

namespace {

PtrInterface** newBucketArray(unsigned n) {
  auto** a = static_cast<PtrInterface**>(::operator new(n * sizeof(PtrInterface*)));
  std::fill_n(a, n, nullptr);
  return a;
}

} // namespace

HashMapGeneric::HashMapGeneric(unsigned bucketCount)
    : bucketCount_(bucketCount),
      buckets_(bucketCount == 1 ? &inlineBucket_ : newBucketArray(bucketCount)) {
  ZOL_ASSERT(std::has_single_bit(bucketCount));
}

HashMapGeneric::~HashMapGeneric() {
  ZOL_ASSERT(count_ == 0);
  if (buckets_ != &inlineBucket_) ::operator delete(buckets_);
}

void HashMapGeneric::headIs(int bucket, PtrInterface* m) noexcept {
  if (m) m->newRef();
  if (PtrInterface* old = std::exchange(buckets_[bucket], m)) old->deleteRef();
}

PtrInterface* HashMapGeneric::findNextBucketG(int* bucket) const noexcept {
  for (unsigned b = unsigned(*bucket + 1); b < bucketCount_; ++b) {
    if (buckets_[b]) {
      *bucket = int(b);
      return buckets_[b];
    }
  }
  *bucket = -1;
  return nullptr;
}

PtrInterface* HashMapGeneric::findNextG(HashMapVTableGeneric const* vt, PtrInterface* prev,
                                        int* bucket, void const* key) const {
  int b = -1;
  PtrInterface* found = nullptr;
  if (key) {
    ZOL_ASSERT(prev);
    std::uint32_t const r = vt->hash(prev);
    b = bucketIndexOf(r);
    for (PtrInterface* p = buckets_[b]; p; p = vt->link(p)) {
      if (p == prev) {
        // Still a member: its successor, which may share its key.
        found = vt->link(p);
        break;
      }
      std::uint32_t const rp = vt->hash(p);
      if (rp > r || (rp == r && vt->keyLessThan(key, p))) {
        found = p;
        break;
      }
    }
  }
  if (!found) found = findNextBucketG(&b);
  if (bucket) *bucket = b;
  return found;
}

void HashMapGeneric::maybeGrowG(HashMapVTableGeneric const* vt) {
  unsigned n = bucketCount_;
  while (count_ > n && n < (1u << 31)) n *= 2;
  if (n != bucketCount_) bucketCountIsG(vt, n);
}

void HashMapGeneric::bucketCountIsG(HashMapVTableGeneric const* vt, unsigned n) {
  ZOL_REQUIRE(std::has_single_bit(n), "bucket count must be a power of two");
  PtrInterface** fresh = n == 1 ? &inlineBucket_ : newBucketArray(n);  // may throw: nothing changed yet
  // An inline bucket moves out first, so that it can be the target again.
  PtrInterface* inlineHead = std::exchange(inlineBucket_, nullptr);
  PtrInterface** old = buckets_ == &inlineBucket_ ? &inlineHead : buckets_;
  buckets_ = fresh;
  unsigned const oldCount = std::exchange(bucketCount_, n);
  // The walk meets the members in iteration order, so their new bucket indexes
  // never decrease: each member either extends the chain of the one before it or
  // heads the next chain, and only links at chain boundaries change.
  PtrInterface* tail = nullptr;
  int tailBucket = -1;
  for (unsigned i = 0; i < oldCount; ++i) {
    Ptr<PtrInterface> cur = Ptr<PtrInterface>::adopt(std::exchange(old[i], nullptr));
    while (cur) {
      Ptr<PtrInterface> following(vt->link(cur.ptr()));
      int const b = bucketIndexOf(vt->hash(cur.ptr()));
      if (b == tailBucket) {
        vt->setNext(tail, cur.ptr());
      } else {
        if (tail) vt->setNext(tail, nullptr);
        headIs(b, cur.ptr());
        tailBucket = b;
      }
      tail = cur.ptr();
      cur = std::move(following);
    }
  }
  if (old != &inlineHead) ::operator delete(old);
  ++version_;  // bucket indexes held by iterators are stale
}

bool HashMapGeneric::deleteMemberG(HashMapVTableGeneric const* vt, std::uint32_t reversedHash,
                                   Ptr<PtrInterface> const& member) {
  int const b = bucketIndexOf(reversedHash);
  PtrInterface* pred = nullptr;
  PtrInterface* p = buckets_[b];
  for (; p && p != member.ptr(); p = vt->link(p)) pred = p;
  if (!p) return false;
  PtrInterface* following = vt->link(p);
  if (pred)
    vt->setNext(pred, following);
  else
    headIs(b, following);
  vt->setNext(p, nullptr);
  --count_;
  ++version_;
  return true;
}

void HashMapGeneric::emptyAllBucketsG(HashMapVTableGeneric const* vt) {
  // Chains are cut member by member, so releasing one never cascades down its
  // chain through the link destructors.
  for (unsigned i = 0; i < bucketCount_; ++i) {
    Ptr<PtrInterface> cur = Ptr<PtrInterface>::adopt(std::exchange(buckets_[i], nullptr));
    while (cur) {
      Ptr<PtrInterface> following(vt->link(cur.ptr()));
      vt->setNext(cur.ptr(), nullptr);
      cur = std::move(following);
    }
  }
  count_ = 0;
  ++version_;
}

} // namespace Zol
