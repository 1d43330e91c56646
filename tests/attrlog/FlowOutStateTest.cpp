// The flow-out classes: where each starts, when it has something left to
// write, their key sets with their own key types, and their teardown.
#include "attrlog/FlowOuts.h"

#include <Zol/NboAttrLogFlow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

namespace attrlog = Quorvane::attrlog;
using Zol::AttributeId;
using Zol::Ptr;
using Base = Zol::NboAttrLog::FlowOut;

// Only the start attribute varies between flow-outs of one class here; the other constructor
// arguments are fixed, so a difference in their first words can come from the start alone.
template <class F>
Ptr<F> make(AttributeId start) {
  return Zol::makePtr<F>(nullptr, nullptr, Zol::ConnectDesc(), false, start);
}

// The keys of a set in walk order.
template <class S>
auto walk(S& set) {
  // The element type is taken from the iterator's own key(), with reference and const stripped
  // because a vector cannot hold references. One walk therefore serves sets keyed by Name, by
  // String8 or by EthAddr.
  std::vector<std::remove_cvref_t<decltype(std::declval<typename S::Iterator>().ptr()->key())>>
      keys;
  // The walk ends on a null ptr(), not on the bookmark test, which also answers false for some
  // real keys. Equal keys are listed as often as they are in the set.
  for (typename S::Iterator it(&set); it.ptr(); it.advance()) keys.push_back(it.ptr()->key());
  return keys;
}

// The bits as the state's description gives them, written apart from the
// schema: per type, its words with the attribute of each bit in bit order.
enum Kind { D, C, S };  // dirty, dirty but starting clean, has-synced
struct Bit {
  AttributeId attr;
  Kind kind;
};
// The place of an entry in bits is its bit number, so inserting or reordering entries changes
// every expected value after that point. The index is the digit that ends zolDirtyBitSet0 or
// zolDirtyBitSet1.
struct Word {
  int index;
  std::vector<Bit> bits;
};

// Each class under test: how to make one and read or write its words, its key sets.
struct Case {
  // More than a label for failure messages: startsOf compares it with "Status", and the named-case
  // test looks its rows up by this text.
  char const* type;
  Ptr<Base> (*make)(AttributeId start);
  std::vector<Word> words;
  std::vector<AttributeId> collections;  // with a key set of their own, in id order
  // Plain function pointers taking the base let one table hold unrelated flow-out classes. Each
  // casts down unchecked, so it may only be given a flow-out made by the make of the same Case.
  std::uint32_t (*word)(Base const*, int index);
  void (*wordIs)(Base*, int index, std::uint32_t bits);
  void (*keyIs)(Base*, AttributeId collection);  // a key pending in that collection's set
};

template <class F>
std::uint32_t readWord(Base const* b, int index) {
  auto const* f = static_cast<F const*>(b);
  // The requires test drops the branch for a class without a second word, so the template compiles
  // for both shapes. Index 1 on such a class then falls through to the failure below instead of
  // reading word 0.
  if constexpr (requires { f->zolDirtyBitSet1(); })
    if (index == 1) return f->zolDirtyBitSet1().value();
  if constexpr (requires { f->zolDirtyBitSet0(); })
    if (index == 0) return f->zolDirtyBitSet0().value();
  // ADD_FAILURE records the failure and carries on, so a value still has to be returned.
  ADD_FAILURE() << "no word " << index;
  return 0;
}
template <class F>
void writeWord(Base* b, int index, std::uint32_t bits) {
  auto* f = static_cast<F*>(b);
  // The return matters although the function is void: without it a successful write would run on
  // into the failure at the end.
  if constexpr (requires { f->zolDirtyBitSet1(); })
    if (index == 1) return f->zolDirtyBitSet1().valueIs(bits);
  if constexpr (requires { f->zolDirtyBitSet0(); })
    if (index == 0) return f->zolDirtyBitSet0().valueIs(bits);
  ADD_FAILURE() << "no word " << index;
}

using namespace Quorvane;
using PortGroupF = PortGroup::ZolNboAttrLogSa::FlowOut;
using PortGroupRoleF = PortGroupRole::ZolNboAttrLogSa::FlowOut;
using VtepHostNicF = VtepHostNic::ZolNboAttrLogSa::FlowOut;
using VtepRoleF = VtepRole::ZolNboAttrLogSa::FlowOut;
using LogicalSwitchF = LogicalSwitch::ZolNboAttrLogSa::FlowOut;
using LogicalSwitchRoleF = LogicalSwitchRole::ZolNboAttrLogSa::FlowOut;
using VmEntryF = VmEntry::ZolNboAttrLogSa::FlowOut;
using PortGroupSegmentF = PortGroupSegment::ZolNboAttrLogSa::FlowOut;
using IntfStatusF = IntfStatus::ZolNboAttrLogSa::FlowOut;
using StatusF = Status::ZolNboAttrLogSa::FlowOut;

Pilvo::EthAddr const someAddr(Pilvo::EthAddr::Bytes{0, 0x50, 0x56, 1, 2, 3});

// Only Status looks at c, having four key sets to choose from; the classes with a single set
// ignore it. The flag stored with the key is true in every branch.
template <class F>
void keyIs(Base* b, AttributeId c) {
  auto* f = static_cast<F*>(b);
  Zol::Name const n("k");
  // The choice must be made at compile time, since each setter exists on its own class and the key
  // types differ. With a plain if, every branch would have to compile for every F.
  if constexpr (std::is_same_v<F, StatusF>) {
    if (c == 262) f->zolIsLogicalSwitchDirtyIs(n, true);
    if (c == 263) f->zolIsVtepDirtyIs(n, true);
    if (c == 264) f->zolIsIntfStatusDirtyIs(n, true);
    if (c == 265) f->zolIsPortGroupDirtyIs(n, true);
  } else if constexpr (std::is_same_v<F, IntfStatusF>) {
    f->zolIsPortGroupSegmentDirtyIs(n, true);
  } else if constexpr (std::is_same_v<F, PortGroupSegmentF>) {
    f->zolIsVmEntryDirtyIs(someAddr, true);
  } else if constexpr (std::is_same_v<F, VmEntryF>) {
    f->zolIsIntfDirtyIs(Zol::String8("eth0"), true);
  } else if constexpr (std::is_same_v<F, VtepRoleF>) {
    f->zolIsVtepHostNicDirtyIs(n, true);
  } else if constexpr (std::is_same_v<F, LogicalSwitchF>) {
    f->zolIsRoleDirtyIs(n, true);
  } else {
    // Reached only by classes whose collections list is empty, for which the tests never call
    // this. The branch still has to compile, because row takes the address of keyIs for every
    // class.
    ADD_FAILURE() << "no key set " << c;
  }
}

template <class F>
Case row(char const* type, std::vector<Word> words, std::vector<AttributeId> collections) {
  // The lambda captures nothing, so it converts to the plain pointer that Case stores. It also
  // turns the Ptr to the concrete class into one to the base.
  return Case{type, [](AttributeId s) { return Ptr<Base>(make<F>(s)); }, std::move(words),
              std::move(collections), &readWord<F>, &writeWord<F>, &keyIs<F>};
}

Bit const nd{6, D};  // isNondestructing: bit 0 of word 0

std::vector<Case> const& cases() {
  // Bit numbers cannot be computed from attribute ids: VmEntry has no entry for 258, so its 265 is
  // bit 7, while in Status 265 is bit 8. Attribute 387 is has-synced in VtepRole but dirty in
  // LogicalSwitchRole, so the same start gives opposite bits.
  static std::vector<Case> const all = {
      row<PortGroupF>("PortGroup",
                      {{0, {nd, {258, D}, {259, D}, {260, D}, {261, D}, {262, D}, {263, D},
                            {264, D}, {265, D}, {266, D}}}},
                      {}),
      row<PortGroupRoleF>("PortGroupRole", {{0, {nd}}}, {}),
      row<VtepHostNicF>("VtepHostNic", {{0, {nd, {258, C}}}}, {}),
      row<VtepRoleF>("VtepRole", {{0, {nd}}, {1, {{387, S}}}}, {387}),
      row<LogicalSwitchRoleF>("LogicalSwitchRole", {{0, {nd}}, {1, {{387, D}}}}, {}),
      row<LogicalSwitchF>("LogicalSwitch", {{0, {nd, {258, D}, {259, D}, {260, D}, {261, S}}}},
                          {261}),
      row<VmEntryF>("VmEntry",
                    {{0, {nd, {259, C}, {260, D}, {261, D}, {262, D}, {263, D}, {264, D},
                          {265, S}, {266, D}}}},
                    {265}),
      row<PortGroupSegmentF>("PortGroupSegment", {{0, {nd, {258, S}}}}, {258}),
      row<IntfStatusF>("IntfStatus",
                       {{0, {nd,       {258, D}, {259, D}, {260, D}, {261, D}, {262, D},
                             {263, D}, {264, D}, {265, D}, {266, D}, {267, D}, {268, D},
                             {269, D}, {270, D}, {271, D}, {272, D}, {273, D}, {274, D},
                             {275, D}, {276, S}}}},
                       {276}),
      row<StatusF>("Status",
                   {{0, {nd, {258, D}, {259, D}, {260, D}, {261, D}, {262, S}, {263, S},
                         {264, S}, {265, S}, {266, D}, {267, D}, {268, D}}}},
                   {262, 263, 264, 265}),
  };
  // A reference to the one static table is returned, so begin() and end() from separate calls
  // belong to the same vector, as the find_if below needs.
  return all;
}

// The word a flow-out starting at s has: every attribute from s on dirty (but
// the two that start clean), every collection from s on unsynced.
std::uint32_t expectedWord(Word const& w, AttributeId start) {
  // The comparison is unsigned, so a start of 0x80000000 lies above every attribute. Compared as a
  // negative number it would lie below them all and mark everything dirty.
  std::uint32_t const s = std::uint32_t(start), one = 1;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < w.bits.size(); ++i) {
    std::uint32_t const a = std::uint32_t(w.bits[i].attr);
    // A start equal to the attribute still leaves it to be written: its dirty bit is on, its
    // has-synced bit off. Status from 263: bit 5 (262) is synced, giving 0x20, bits 6 to 8 stay
    // off, and bits 9 to 11 (266 to 268) are dirty, giving 0xe00; together 0xe20.
    bool const on = w.bits[i].kind == D ? s <= a : w.bits[i].kind == S ? s > a : false;
    if (on) bits |= one << i;
  }
  return bits;
}

std::vector<AttributeId> startsOf(Case const& c) {
  // These starts lie before everything, on the first attribute, just past it, and on both sides of
  // the 32-bit sign change.
  std::vector<AttributeId> s = {0, 6, 7, 0x7fffffff, AttributeId(0x80000000u)};
  for (Word const& w : c.words)
    for (Bit const& b : w.bits)
      if (b.kind == S) s.push_back(b.attr);
  if (std::string(c.type) == "Status") s.push_back(263);
  // 387 and 388 stand on and just past the attribute of word 1. The loop above adds only
  // has-synced attributes, so LogicalSwitchRole would otherwise miss this boundary. A start listed
  // twice merely repeats a check.
  if (c.words.size() == 2) s.insert(s.end(), {387, 388});
  return s;
}

TEST(FlowOutState, EveryClassStartsWithTheBitsItsStartAttributeGives) {
  for (Case const& c : cases()) {
    for (AttributeId s : startsOf(c)) {
      Ptr<Base> f = c.make(s);
      for (Word const& w : c.words)
        EXPECT_EQ(c.word(f.ptr(), w.index), expectedWord(w, s))
            << c.type << " word " << w.index << " from " << std::uint32_t(s);
      EXPECT_EQ(f->attrId(), s) << "the base starts there too";
    }
  }
}

// The cases the rule is read from, spelt out.
TEST(FlowOutState, StartWordsOfTheNamedCases) {
  struct Row {
    char const* type;
    AttributeId start;
    int word;
    std::uint32_t bits;
  } const rows[] = {
      {"Status", 263, 0, 0xe20},  // logicalSwitch synced, vs..sessSmInitialized dirty
      {"Status", 0, 0, 0xe1f},
      {"VmEntry", 0, 0, 0x17d},  // vmName clean, intf unsynced
      {"VtepHostNic", 0, 0, 0x1},  // ipAddr clean
      {"VtepHostNic", 7, 0, 0x0},
      {"VtepRole", 387, 1, 0x0},
      {"VtepRole", 388, 1, 0x1},
      {"VtepRole", 388, 0, 0x0},
      {"LogicalSwitchRole", 387, 1, 0x1},
      {"LogicalSwitchRole", 388, 1, 0x0},
      {"IntfStatus", 7, 0, 0x7fffe},
      {"PortGroup", 0x7fffffff, 0, 0x0},
      {"LogicalSwitch", AttributeId(0x80000000u), 0, 0x10},
  };
  // The expected words are literals and bypass expectedWord, so a mistake in that rule cannot hide
  // here. IntfStatus from 7, for example, has bits 1 to 18 dirty (258 to 275) and bit 19 (276)
  // unsynced: 0x7fffe.
  for (Row const& r : rows) {
    auto c = std::find_if(cases().begin(), cases().end(),
                          [&](Case const& x) { return std::string(x.type) == r.type; });
    // This must be an ASSERT, as the next line dereferences c.
    ASSERT_NE(c, cases().end());
    EXPECT_EQ(c->word(c->make(r.start).ptr(), r.word), r.bits) << r.type << " " << r.start;
  }
}

// Nothing left to write only with every dirty bit clear, every collection
// synced, every key set empty and nothing pending in the base; each single one
// of those is enough to answer true.
TEST(FlowOutState, HasDirtyAttributesAsksTheBaseEveryBitAndEveryKeySet) {
  for (Case const& c : cases()) {
    // A start above every attribute gives the quiet state: dirty bits clear, has-synced bits set,
    // key sets empty. Each check below departs from it in one respect and then returns to it or
    // takes a new flow-out.
    Ptr<Base> f = c.make(0x7fffffff);
    EXPECT_FALSE(f->hasDirtyAttributes()) << c.type;
    f->pendingAbortIs(259);
    EXPECT_TRUE(f->hasDirtyAttributes()) << c.type << ": a pending abort";
    f->pendingAbortDel(259);
    for (Word const& w : c.words) {
      // The quiet word is not always zero: for VmEntry it is 0x80, the has-synced bit of 265.
      std::uint32_t const clean = c.word(f.ptr(), w.index);
      for (std::size_t i = 0; i < w.bits.size(); ++i) {
        // Flipping a bit of the quiet word means work left for either kind: a dirty bit goes on, a
        // has-synced bit goes off. For VmEntry, bit 0 gives 0x81 and bit 7 gives 0.
        c.wordIs(f.ptr(), w.index, clean ^ (1u << i));
        EXPECT_TRUE(f->hasDirtyAttributes()) << c.type << " word " << w.index << " bit " << i;
      }
      // The shift binds before the or. VmEntry has nine bits, so 0x80 becomes 0xfffffe80. The
      // shift is defined only while a word has fewer than 32 entries; the longest here has 20.
      c.wordIs(f.ptr(), w.index, clean | ~0u << w.bits.size());
      EXPECT_FALSE(f->hasDirtyAttributes()) << c.type << ": bits past the table mean nothing";
      // Restored so that, in a class with two words, the checks of the second start from a quiet
      // first.
      c.wordIs(f.ptr(), w.index, clean);
    }
    for (AttributeId coll : c.collections) {
      // A new flow-out has every collection synced, so a true answer can come only from the key.
      Ptr<Base> g = c.make(0x7fffffff);
      c.keyIs(g.ptr(), coll);
      EXPECT_TRUE(g->hasDirtyAttributes()) << c.type << ": a key of " << coll;
    }
  }
}

TEST(FlowOutState, HasDirtyAttributesOfTheNamedCases) {
  auto status = make<StatusF>(0x7fffffff);
  // 0xe0 is bits 5 to 7, that is 262 to 264; bit 8, for 265, is still off, and setting it leaves
  // nothing to write.
  status->zolDirtyBitSet0().valueIs(0xe0);  // logicalSwitch, vtep, intfStatus synced
  EXPECT_TRUE(status->hasDirtyAttributes()) << "portGroup not yet written whole";
  status->zolDirtyBitSet0().zolPortGroupHasSyncedIs(true);
  EXPECT_FALSE(status->hasDirtyAttributes());

  auto vm = make<VmEntryF>(0x7fffffff);
  // 0x180 is bit 7, the synced 265, with bit 8, the dirty 266. Clearing the latter leaves 0x80, a
  // nonzero word that still means nothing is left.
  vm->zolDirtyBitSet0().valueIs(0x180);
  EXPECT_TRUE(vm->hasDirtyAttributes()) << "vmType";
  vm->zolDirtyBitSet0().zolIsVmTypeDirtyIs(false);
  EXPECT_EQ(vm->zolDirtyBitSet0().value(), 0x80u);
  EXPECT_FALSE(vm->hasDirtyAttributes());

  auto vtep = make<VtepRoleF>(0x7fffffff);
  vtep->zolDirtyBitSet0().zolIsIsNondestructingDirtyIs(true);
  EXPECT_TRUE(vtep->hasDirtyAttributes()) << "the base role's bit";
  vtep->zolDirtyBitSet0().zolIsIsNondestructingDirtyIs(false);
  vtep->zolDirtyBitSet1().zolVtepHostNicHasSyncedIs(false);
  EXPECT_TRUE(vtep->hasDirtyAttributes());
  vtep->zolDirtyBitSet1().zolVtepHostNicHasSyncedIs(true);
  EXPECT_FALSE(vtep->hasDirtyAttributes());
  vtep->zolIsVtepHostNicDirtyIs(Zol::Name("nic"), true);
  EXPECT_TRUE(vtep->hasDirtyAttributes());
  // The true returned is the flag stored with the key, not a sign that a key was found.
  EXPECT_TRUE(vtep->zolIsVtepHostNicDirtyDel(Zol::Name("nic")));
  EXPECT_FALSE(vtep->hasDirtyAttributes());

  auto ls = make<LogicalSwitchRoleF>(0x7fffffff);
  ls->zolDirtyBitSet1().zolIsVtepDirtyIs(true);
  EXPECT_TRUE(ls->hasDirtyAttributes());
}

// A setter changes its own bit and no other.
TEST(FlowOutState, ASetterChangesOnlyItsBit) {
  auto pg = make<PortGroupF>(0);
  EXPECT_EQ(pg->zolDirtyBitSet0().value(), 0x3ffu);
  pg->zolDirtyBitSet0().zolIsPgNameDirtyIs(false);
  pg->zolDirtyBitSet0().zolIsEvlanIdDirtyIs(false);
  // From 0x3ff, clearing bit 1 (258) and bit 9 (266) takes away 0x202 and leaves 0x1fd.
  EXPECT_EQ(pg->zolDirtyBitSet0().value(), 0x1fdu);
  pg->zolDirtyBitSet0().zolIsPgNameDirtyIs(true);
  // The repeated call shows that the setter sets the bit and does not toggle it.
  pg->zolDirtyBitSet0().zolIsPgNameDirtyIs(true);
  EXPECT_EQ(pg->zolDirtyBitSet0().value(), 0x1ffu);
  auto status = make<StatusF>(0);
  status->zolDirtyBitSet0().zolPortGroupHasSyncedIs(true);
  status->zolDirtyBitSet0().zolIsSessSmInitializedDirtyIs(false);
  // Status from 0 is 0xe1f; setting bit 8 gives 0xf1f and clearing bit 11 gives 0x71f.
  EXPECT_EQ(status->zolDirtyBitSet0().value(), 0x71fu);
  auto vtep = make<VtepRoleF>(0);
  vtep->zolDirtyBitSet1().zolVtepHostNicHasSyncedIs(true);
  EXPECT_EQ(vtep->zolDirtyBitSet0().value(), 0x1u) << "the base role's word stays";
  EXPECT_EQ(vtep->zolDirtyBitSet1().value(), 0x1u);
}

// Key sets ---------------------------------------------------------------------

// The generated sets with their own key types; an empty text and the all-zero
// address are ordinary keys, and an iterator's bookmark test answers false for
// them, as at the end.
TEST(FlowOutState, TheGeneratedSetsAndTheirIterators) {
  auto vm = make<VmEntryF>(0x7fffffff);
  auto& intf = vm->zolIsIntfDirtyCollection();
  using IntfSet = std::remove_reference_t<decltype(intf)>;
  EXPECT_FALSE(IntfSet::Iterator(nullptr).hasBookmark()) << "no set";
  EXPECT_EQ(IntfSet::Iterator(nullptr).bucketIndex(), -1);
  EXPECT_FALSE(IntfSet::Iterator(&intf).hasBookmark()) << "empty";
  EXPECT_EQ(IntfSet::Iterator(&intf).bucketIndex(), -1);
  vm->zolIsIntfDirtyIs(Zol::String8(), true);
  EXPECT_FALSE(IntfSet::Iterator(&intf).hasBookmark()) << "the empty text";
  // A false hasBookmark() therefore does not mean the end of the walk; only a null ptr() does.
  ASSERT_NE(IntfSet::Iterator(&intf).ptr(), nullptr);
  EXPECT_TRUE(vm->zolIsIntfDirtyDel(Zol::String8()));
  vm->zolIsIntfDirtyIs(Zol::String8("eth1"), true);
  EXPECT_TRUE(IntfSet::Iterator(&intf).hasBookmark());

  auto seg = make<PortGroupSegmentF>(0x7fffffff);
  auto& macs = seg->zolIsVmEntryDirtyCollection();
  using MacSet = std::remove_reference_t<decltype(macs)>;
  seg->zolIsVmEntryDirtyIs(Pilvo::EthAddr(), true);
  // Checked while this is the only key, so the iterator must stand on it whatever the walk order.
  EXPECT_FALSE(MacSet::Iterator(&macs).hasBookmark()) << "00:00:00:00:00:00";
  seg->zolIsVmEntryDirtyIs(someAddr, false);
  EXPECT_EQ(macs.count(), 2u);
  EXPECT_TRUE(seg->zolIsVmEntryDirtyDel(Pilvo::EthAddr()));
  EXPECT_TRUE(MacSet::Iterator(&macs).hasBookmark());
  MacSet::Iterator at(&macs);
  // Deleting through an iterator returns the flag of the removed key, here false, although the
  // removal succeeds, as the count of 0 shows.
  EXPECT_FALSE(seg->zolIsVmEntryDirtyDel(at)) << "its flag";
  EXPECT_EQ(macs.count(), 0u);

  auto status = make<StatusF>(0x7fffffff);
  // The equal keys carry different flags so that the deletes below reveal which one went.
  auto first = status->newZolIsVtepDirty(Zol::Name("v"), true);
  auto second = status->newZolIsVtepDirty(Zol::Name("v"), false);
  EXPECT_EQ(status->zolIsVtepDirtyCollection().count(), 2u) << "no look for the key";
  EXPECT_EQ(walk(status->zolIsVtepDirtyCollection()),
            (std::vector<Zol::Name>{Zol::Name("v"), Zol::Name("v")}));
  EXPECT_TRUE(status->zolIsVtepDirtyDel(Zol::Name("v"))) << "the first of equal keys";
  // False here is the second key's flag; the false after it comes from there being no key left.
  EXPECT_FALSE(status->zolIsVtepDirtyDel(Zol::Name("v")));
  EXPECT_FALSE(status->zolIsVtepDirtyDel(Zol::Name("v")));
}

// Teardown ---------------------------------------------------------------------

// A bookmark that reports, as the base frees it, how many counted objects are
// still allocated: by then the key sets have let their elements go.
struct Probe {
  // Static because the probe is gone by the time the test reads the result. It stays -1 if no
  // armed probe was destroyed.
  static inline long liveAtFree = -1;
  ~Probe() {
    if (armed) liveAtFree = Zol::VFPtrInterface::liveObjects();
  }
  // Copies take this value along, so a probe enqueued unarmed is kept unarmed.
  bool armed = false;
};

TEST(FlowOutState, ReleasingAStatusFlowOutFreesItsKeysBeforeItsSlots) {
  // The counter covers the whole process, so every later expectation is relative to this value.
  long const before = Zol::VFPtrInterface::liveObjects();
  Ptr<StatusF> f = make<StatusF>(0);
  Zol::Name const names[] = {Zol::Name("a"), Zol::Name("b"), Zol::Name("c")};
  for (Zol::Name const& n : names) {
    f->zolIsLogicalSwitchDirtyIs(n, true);
    f->zolIsVtepDirtyIs(n, true);
    f->zolIsIntfStatusDirtyIs(n, true);
    f->zolIsPortGroupDirtyIs(n, true);
  }
  // One flow-out and three names in each of four sets: 13 counted objects.
  EXPECT_EQ(Zol::VFPtrInterface::liveObjects(), before + 1 + 12);
  for (AttributeId id : {262, 263, 264, 265}) {  // a bookmark in every collection
    // The enqueue call takes no attribute id, so the flow-out's current attribute has to be set
    // first.
    f->attrIdIs(id);
    Zol::NboAttrLog::zolFlowOutBookmarkEnq(f.ptr(), Zol::Name("bookmark"));
  }
  f->attrIdIs(267);
  Zol::NboAttrLog::zolFlowOutValueEnq(
      f.ptr(), Zol::String8::IteratorConst(Zol::String8("http://prev/url"), 3));
  f->attrIdIs(6);
  Zol::NboAttrLog::zolFlowOutBookmarkEnq(f.ptr(), Probe{});
  // The kept copy arms itself only now, so the test's temporaries stay quiet.
  Zol::NboAttrLog::FlowOut::Slot& probe = f->bookmarkSlot();
  // The cast is unchecked and relies on the Probe being the last bookmark enqueued, with the
  // current attribute still 6.
  static_cast<Probe*>(probe.object)->armed = true;
  // An element an iterator holds outlives the set.
  using PortGroupKeys = std::remove_reference_t<decltype(f->zolIsPortGroupDirtyCollection())>;
  // Held by pointer so that the iterator can outlive f and be released at a chosen moment below.
  auto it = std::make_unique<PortGroupKeys::Iterator>(&f->zolIsPortGroupDirtyCollection());
  f = nullptr;
  // The flow-out still counts while its base part is being destroyed. Had the slots gone before
  // the key sets, all 12 elements would count too and the result would be before + 13.
  EXPECT_EQ(Probe::liveAtFree, before + 1 + 1) << "the flow-out itself and the held element";
  ASSERT_NE(it->ptr(), nullptr);
  EXPECT_EQ(it->ptr()->key(), Zol::Name("a"));
  // The iterator holds the last element, so the count returns to its starting value only after
  // this.
  it.reset();
  EXPECT_EQ(Zol::VFPtrInterface::liveObjects(), before);
}

} // namespace
