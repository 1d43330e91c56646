// Iteration over every collection through the generic interface: order, key
// positioning, changes during a walk, clones, const flags and what it allocates.
#include "Allocations.h"
#include "Generic.h"

#include <algorithm>
#include <map>
#include <memory>

namespace qvgen {
namespace {

// The keys of a collection as the class walks it.
template <class Map>
std::vector<std::string> orderOf(Map const& map, Zol::ZolType* keyType) {
  // Uses the class's own iterator, so the result is an independent expectation for the generic
  // walks. Keys pass through the key's type object to get the same text that Walk::key() gives.
  std::vector<std::string> keys;
  for (typename Map::IteratorConst it(&map); it.ptr(); it.advance())
    keys.push_back(rep(valueIf(keyType, Map::keyOf(*it.ptr()), true)));
  return keys;
}

// A collection of a fresh owner: the owner, the i-th key, how to add the i-th
// member through the generic interface, and the class's own order.
struct Walked {
  char const* type;
  char const* attr;
  Zol::AttributeId id;
  // What follows "type: " in the error when a null key is used for positioning.
  char const* nullKeyText;
  // Makes a new owner on each call, so every test starts with an empty collection.
  Zol::Ptr<Zol::Entity> (*owner)();
  // Must give the same key for the same i and different keys for different i, because tests call
  // it again to find, remove or re-add a member.
  G (*key)(int i);
  G (*args)(int i);  // null: the value collection, whose key is the index
  std::vector<std::string> (*order)(Zol::Entity const&);
};

G nameKey(int i) { return name(("m" + std::to_string(i)).c_str()); }
G strKey(int i) { return str(("if" + std::to_string(i)).c_str()); }
// The last byte is i in two hex digits, so 10 gives 02:00:00:00:01:0a. Keep i below 256, or the
// text is no longer six two-digit groups.
G addressKey(int i) { return eth(Zol::format("02:00:00:00:01:%02x", unsigned(i)).charPtr()); }
G byName(int i) { return list({nameKey(i)}); }
// The null stands where the creating call takes a port group, as in vtepIs(name, group).
G byNameAndNull(int i) { return list({nameKey(i), nullptr}); }

template <class T>
Zol::Ptr<Zol::Entity> fresh() {
  // The constructors take different arguments. Branches that are not chosen are discarded for each
  // T, so each call only has to compile for its own type.
  if constexpr (std::is_same_v<T, Quorvane::PortGroupSegment>)
    return Zol::makePtr<T>("owner", nullptr, nullptr);
  else if constexpr (std::is_same_v<T, Quorvane::VmEntry>)
    return Zol::makePtr<T>(Pilvo::EthAddr(), "owner", nullptr);
  else if constexpr (std::is_same_v<T, Quorvane::VtepRole>)
    return Zol::makePtr<T>("owner", nullptr);
  else
    return Zol::makePtr<T>("owner");
}

// Gives a lambda without captures, which converts to the plain function pointer in Walked.
// ORDER(Status, vtep, ...) calls vtepCollection(). The cast is unchecked, so T must be the type
// that the row's owner function makes.
#define ORDER(T, x, keyType)                                                         \
  [](Zol::Entity const& e) {                                                         \
    return orderOf(static_cast<Quorvane::T const&>(e).x##Collection(), keyType());   \
  }

// The id and attr of a row must belong to the same collection: walks and writes go by id, while
// the refusal texts are checked against attr.
Walked const walked[] = {
    {"Status", "logicalSwitch", 262, "name", fresh<Quorvane::Status>, nameKey, byName,
     ORDER(Status, logicalSwitch, Zol::Name::_fwkType)},
    {"Status", "vtep", 263, "name", fresh<Quorvane::Status>, nameKey, byNameAndNull,
     ORDER(Status, vtep, Zol::Name::_fwkType)},
    {"Status", "intfStatus", 264, "name", fresh<Quorvane::Status>, nameKey, byName,
     ORDER(Status, intfStatus, Zol::Name::_fwkType)},
    {"Status", "portGroup", 265, "name", fresh<Quorvane::Status>, nameKey, byName,
     ORDER(Status, portGroup, Zol::Name::_fwkType)},
    {"IntfStatus", "portGroupSegment", 276, "name", fresh<Quorvane::IntfStatus>, nameKey,
     byNameAndNull, ORDER(IntfStatus, portGroupSegment, Zol::Name::_fwkType)},
    {"PortGroupSegment", "vmEntry", 258, "address", fresh<Quorvane::PortGroupSegment>,
     addressKey, [](int i) { return list({addressKey(i), str("vm")}); },
     ORDER(PortGroupSegment, vmEntry, Pilvo::EthAddr::_fwkType)},
    {"VmEntry", "intf", 265, "zol_index", fresh<Quorvane::VmEntry>, strKey, nullptr,
     ORDER(VmEntry, intf, Zol::Builtin<Zol::String8>::_fwkType)},
    {"VtepRole", "vtepHostNic", 387, "name", fresh<Quorvane::VtepRole>, nameKey,
     [](int i) { return list({nameKey(i), ip("10.0.0.1/24")}); },
     ORDER(VtepRole, vtepHostNic, Zol::Name::_fwkType)},
    {"LogicalSwitch", "role", 261, "name", fresh<Quorvane::LogicalSwitch>, nameKey,
     byNameAndNull, ORDER(LogicalSwitch, role, Zol::Name::_fwkType)},
};

#undef ORDER

void PrintTo(Walked const& c, std::ostream* os) { *os << c.type << "." << c.attr; }

class Iteration : public ::testing::TestWithParam<Walked> {
 protected:
  Walked const& c = GetParam();
  // Members are initialised in the order they are declared: the row first, then the owner it
  // makes, then the interface on that owner. Reordering them would use a member before it is set.
  Zol::Ptr<Zol::Entity> entity = c.owner();
  G g = gi(entity);
  std::map<std::string, int> indexOf;  // key text -> i

  // Remembers the key's text so that a key read from a walk can be turned back into its i. Entity
  // members are created from an argument list with no index; the value collection is written with
  // the key as index and a flag, true for even i.
  void add(int i) {
    indexOf[rep(c.key(i))] = i;
    if (c.args)
      op(g, c.id, Op::write, nullptr, c.args(i));
    else
      op(g, c.id, Op::write, c.key(i), flag(i % 2 == 0));
  }
  void addAll(int n) {
    for (int i = 0; i < n; ++i) add(i);
  }
  // The key must have been added before, or at() throws. The map entry stays after the removal, so
  // the same member can be added again.
  void remove(std::string const& key) { op(g, c.id, Op::del, c.key(indexOf.at(key))); }
  G keyOf(std::string const& key) { return c.key(indexOf.at(key)); }
  std::vector<std::string> order() const { return c.order(*entity); }

  // The record comes with an iterator object that must be deleted through the same interface;
  // handing it to a Walk takes care of that.
  Record start(G const& owner) const { return owner->attributeIteratorConst(c.id); }
  Record at(GC const& key) const { return g->attributeIteratorKeyConst(c.id, key); }
};

TEST_P(Iteration, WalkVisitsEveryMemberOnceInTheContainersOrder) {
  Walk empty(start(g));
  EXPECT_FALSE(empty.on());
  EXPECT_EQ(empty.member(), nullptr);
  EXPECT_EQ(empty.keyIf(), nullptr);
  empty.next();
  EXPECT_FALSE(empty.on()) << "an iterator at the end stays there";

  addAll(12);  // several growths of the bucket array
  ASSERT_EQ(order().size(), 12u);
  EXPECT_EQ(Walk(start(g)).rest(), order());
}

TEST_P(Iteration, KeyPositionStandsOnThatKeyOrAtTheEnd) {
  addAll(8);
  std::vector<std::string> const o = order();
  for (std::string const& k : o) {
    Walk w(at(keyOf(k)));
    ASSERT_TRUE(w.on()) << k;
    EXPECT_EQ(w.key(), k);
    // rest() moves the walk to its end, so the key is checked first. The expected part begins with
    // k itself.
    EXPECT_EQ(w.rest(), std::vector<std::string>(std::find(o.begin(), o.end(), k), o.end()));
  }
  remove(o[1]);  // absent now, with greater keys present
  EXPECT_FALSE(Walk(at(keyOf(o[1]))).on());
  // A null key is refused with a type error; it does not count as an absent key, which would give
  // an iterator at the end.
  EXPECT_EQ(failure([&] { at(nullptr); }), std::string("type: ") + c.nullKeyText);
}

TEST_P(Iteration, WalkFollowsInsertionsAndRemovals) {
  addAll(10);
  std::vector<std::string> const o = order();
  // With o[1] and o[8] gone the walk sees o[0], o[2], o[3], so two steps reach o[3]. The
  // expectations below also need a re-added key to return to its old place in the order.
  remove(o[1]);
  remove(o[8]);
  Walk w(start(g));
  w.next();
  w.next();
  ASSERT_EQ(w.key(), o[3]);
  add(indexOf.at(o[1]));  // before the current member: not visited
  add(indexOf.at(o[8]));  // after it: visited
  remove(o[3]);           // the current one: the walk goes on after its key
  remove(o[5]);           // ahead: never visited
  w.next();
  std::vector<std::string> expected = {o[4], o[6], o[7], o[8], o[9]};
  EXPECT_EQ(w.rest(), expected);
}

TEST_P(Iteration, CloneMovesOnItsOwn) {
  addAll(4);
  std::vector<std::string> const o = order();
  // Held by pointer so that the original can be destroyed before the clone. The clone must then
  // still walk from its own position.
  auto w = std::make_unique<Walk>(start(g));
  w->next();
  Walk clone(w->cloneRecord());
  clone.next();
  EXPECT_EQ(w->key(), o[1]);
  EXPECT_EQ(clone.key(), o[2]);
  w.reset();
  EXPECT_EQ(clone.rest(), (std::vector<std::string>{o[2], o[3]}));
}

// The iterator object keeps the collection it walks alive: the interface may
// let go of its entity, and the walks and their clones go on.
TEST_P(Iteration, WalksOutliveTheInterfacesHoldOnTheEntity) {
  addAll(4);
  std::vector<std::string> const o = order();
  auto w = std::make_unique<Walk>(start(g));
  // Positioned while the interface still has its entity, since afterwards there is no collection
  // to look the key up in.
  Walk atKey(at(keyOf(o[2])));
  // Both references the fixture holds are dropped. The interface object itself stays, because
  // every step of a walk is still served by it.
  g->notifierIs(nullptr);
  entity = nullptr;  // only the iterator objects hold it now
  w->next();
  EXPECT_EQ(w->key(), o[1]);
  Walk clone(w->cloneRecord());
  w.reset();
  EXPECT_EQ(clone.rest(), (std::vector<std::string>{o[1], o[2], o[3]}));
  EXPECT_EQ(atKey.rest(), (std::vector<std::string>{o[2], o[3]}));
}

// A record is served only by the interface that made it, and only while it
// holds an iterator object; a record without one is destroyed as nothing.
TEST_P(Iteration, RecordsOfAnotherInterfaceOrWithoutIteratorAreRefused) {
  addAll(2);
  // A second interface on the same entity. Sharing the entity is not enough: the record must come
  // from this very interface.
  G other = gi(entity);
  Walk mine(start(g));
  // Copying a record does not copy its iterator object. The walk still owns that object and
  // deletes it, so this copy must not be deleted through g.
  Record const foreign = mine.record();
  Record const hollowRecord{g, c.id, nullptr};
  std::string const refused = std::string("range: ") + c.attr + ": not an iterator of this interface";
  // Each pair fails for one reason only: the first has an iterator object but another interface's
  // record, the second has the right interface but no iterator object.
  for (auto const& [target_, r_] : {std::pair{other, foreign}, std::pair{g, hollowRecord}}) {
    G const& target = target_;  // named copies: lambdas may not capture bindings in every compiler
    Record const& r = r_;
    EXPECT_EQ(failure([&] { target->attributeIterator_iterObj(r); }), refused);
    // Fetching the member has a const and a non-const form, and both must refuse.
    EXPECT_EQ(failure([&] { GC(target)->attributeIterator_iterObj(r); }), refused);
    EXPECT_EQ(failure([&] { target->attributeIterator_iterInc(r); }), refused);
    EXPECT_EQ(failure([&] { target->attributeIterator_iterKey(r); }), refused);
    EXPECT_EQ(failure([&] { target->attributeIterator_iterClone(r); }), refused);
    EXPECT_EQ(failure([&] { target->attributeIterator_nonNull(r); }), refused);
  }
  EXPECT_EQ(failure([&] { other->attributeIterator_iterDel(foreign); }), refused);
  // Deleting is the one call that accepts a record without an iterator object; it returns null and
  // does not throw.
  EXPECT_EQ(g->attributeIterator_iterDel(hollowRecord), nullptr);
  EXPECT_TRUE(mine.on()) << "the refusals left the walk alone";
}

TEST_P(Iteration, MembersTakeTheOwnersConstFlagKeysAreConst) {
  addAll(2);
  for (bool isConst : {false, true}) {
    // The const flag belongs to the interface and not to the entity, so the same entity is walked
    // once through each kind.
    G owner = gi(entity, isConst);
    Walk w(start(owner));
    G member = owner->attributeIterator_iterObj(w.record());
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->isConst(), isConst);
    EXPECT_EQ(w.member()->isConst(), isConst);
    EXPECT_TRUE(w.keyIf()->isConst());
    if (!c.args)  // the value collection gives the flag
      EXPECT_EQ(member->type(), Zol::Builtin<bool>::_fwkType());
    else
      EXPECT_EQ(rep(op(member, 0, Op::read)), w.key()) << "the member's key";
  }
}

TEST_P(Iteration, OneAllocationPerPositioningOrClone) {
  addAll(6);
  std::vector<std::string> const o = order();
  // Keys are made before anything is counted, so that their own allocations stay out of the
  // numbers.
  GC present = keyOf(o[2]);
  GC absent = c.key(99);
  // Plain records without a Walk, so each one has to be deleted by hand at the end.
  Record r, k, missing, copy;
  EXPECT_EQ(allocationsOf([&] { r = start(g); }), 1);
  EXPECT_EQ(allocationsOf([&] { k = at(present); }), 1);
  EXPECT_EQ(allocationsOf([&] { missing = at(absent); }), 1);
  EXPECT_EQ(allocationsOf([&] { copy = Record{r.owner, r.id, g->attributeIterator_iterClone(r)}; }),
            1);
  // Stepping to the end reuses the iterator object made at the start, so it allocates nothing
  // however many members there are.
  EXPECT_EQ(allocationsOf([&] {
              while (g->attributeIterator_nonNull(r)) g->attributeIterator_iterInc(r);
            }),
            0);
  for (Record* each : {&r, &k, &missing, &copy}) g->attributeIterator_iterDel(*each);
}

INSTANTIATE_TEST_SUITE_P(EveryCollection, Iteration, ::testing::ValuesIn(walked),
                         [](auto const& info) {
                           // The type alone would not be unique, as Status has four rows. Joining
                           // it to the attribute gives names such as Status_vtep, with only
                           // characters that test names allow.
                           return std::string(info.param.type) + "_" + info.param.attr;
                         });

TEST(IterationIds, OtherIdsGoToTheFramework) {
  World w;
  G status = w.interfaceOf("Status");
  EXPECT_EQ(failure([&] { status->attributeIteratorConst(266); }), "unknown attribute: Status");
  EXPECT_EQ(failure([&] { status->attributeIteratorKeyConst(266, name("x")); }),
            "unknown attribute: Status");
  G pg = w.interfaceOf("PortGroup");
  // Ids count per type: 258 is the vmEntry collection of PortGroupSegment, but PortGroup has no
  // collection under it.
  EXPECT_EQ(failure([&] { pg->attributeIteratorConst(258); }), "unknown attribute: PortGroup");
}

TEST(IterationIds, InterfaceWithoutEntityWalksNothing) {
  World w;
  // A port group handed to Status's type object gives a Status interface without entity. Its
  // collection ids still work and give an iterator at the end, where attribute operations would
  // raise a type error.
  G none = Quorvane::Status::_fwkType()->genericIf_(w.pg.ptr(), false);
  Walk walk(none->attributeIteratorConst(265));
  EXPECT_FALSE(walk.on());
  // The World's Status does have a port group named "pg", but this interface is not connected to
  // it, so the key is not found.
  EXPECT_FALSE(Walk(none->attributeIteratorKeyConst(265, name("pg"))).on());
}

} // namespace
} // namespace qvgen
