// What identifies an entity interface: its construction, the types it can be
// seen as, its clones, and an interface without entity.
#include "Generic.h"

namespace qvgen {
namespace {

// Gives the wrapped object's address seen as the given type, or null when the interface has no
// entity. A type the interface does not know raises a TypeException, so refusals are checked
// through failure().
void const* as(G const& g, Zol::ZolType* type) {
  return g->voidPtrIs(Zol::Ptr<Zol::ZolType const>(type));
}

TEST(Identity, NewInterfaceHoldsOneReferenceAndIsActive) {
  World w;
  for (TypeRow const& t : allTypes()) {
    G g = w.interfaceOf(t.name);
    EXPECT_EQ(g->references(), 1u) << t.name;
    EXPECT_TRUE(g->hasNotificationActive()) << t.name;
    EXPECT_FALSE(g->isRegisteredNotifiee()) << t.name << ": only its adapter is on the list";
    EXPECT_EQ(g->flagWord(), 0x4000000u) << t.name;
    std::uint32_t const word = g->countWord();
    // Activating an interface that is already active must change nothing, so the count word is
    // read first and compared afterwards.
    g->hasNotificationActiveIs(true);
    EXPECT_EQ(g->countWord(), word);
    EXPECT_EQ(g->type(), t.type());
  }
}

TEST(Identity, SeenAsItsOwnTypesThenAsEntity) {
  World w;
  for (TypeRow const& t : allTypes()) {
    G g = w.interfaceOf(t.name);
    Zol::Entity* e = w.of(t.name);
    EXPECT_EQ(as(g, t.type()), e) << t.name;
    EXPECT_EQ(as(g, Zol::Entity::_fwkType()), e) << t.name;
    // The comparison is between plain addresses, so the expected pointer is cast to the base
    // first; a base subobject need not start where the Entity does.
    EXPECT_EQ(as(g, Zol::PtrInterface::_fwkType()), static_cast<Zol::PtrInterface*>(e)) << t.name;
    // The foreign type is PortGroup for every row but PortGroup's own, which needs Status instead.
    Zol::ZolType* other = t.type() == Quorvane::PortGroup::_fwkType()
                              ? Quorvane::Status::_fwkType()
                              : Quorvane::PortGroup::_fwkType();
    EXPECT_EQ(failure([&] { as(g, other); }), std::string("type: ") + t.name);
  }
  // These roles can also be seen as their base PortGroupRole, but not as one another, as the
  // VtepRole check below shows.
  for (char const* role : {"StandardRole", "VtepRole", "LogicalSwitchRole"})
    EXPECT_EQ(as(w.interfaceOf(role), Quorvane::PortGroupRole::_fwkType()),
              static_cast<Quorvane::PortGroupRole*>(static_cast<Zol::Entity*>(w.of(role))))
        << role;
  EXPECT_EQ(failure([&] { as(w.interfaceOf("VtepRole"), Quorvane::LogicalSwitchRole::_fwkType()); }),
            "type: VtepRole");
}

TEST(Identity, CloneKeepsEntityAndConstFlagWithAnAdapterOfItsOwn) {
  World w;
  for (TypeRow const& t : allTypes()) {
    for (bool isConst : {false, true}) {
      Zol::Entity* e = w.of(t.name);
      G g = w.interfaceOf(t.name, isConst);
      GC const constView(g);
      G copy = constView->clone();  // the non-virtual const form
      EXPECT_NE(copy.ptr(), g.ptr());
      EXPECT_EQ(copy->isConst(), isConst) << t.name;
      EXPECT_EQ(copy->type(), t.type());
      EXPECT_EQ(as(copy, Zol::Entity::_fwkType()), e);
      EXPECT_TRUE(copy->hasNotificationActive());
    }
  }
  G pg = gi(w.pg);
  // Cloning must add exactly one reactor to the entity, which is the clone's own adapter.
  std::uint32_t const reactors = w.pg->zolReactorList().count();
  G copy = pg->clone();
  EXPECT_EQ(w.pg->zolReactorList().count(), reactors + 1);
  Events events(copy);
  // With the original interface gone, the event below can only arrive through the clone. Events
  // listens to the clone alone and is set up before the rename.
  pg = nullptr;
  w.pg->pgNameIs("still heard");
  EXPECT_EQ(events.take(), std::vector<std::string>{"258"}) << "the clone's own adapter";
}

TEST(Identity, ObjectOfAnotherClassGivesAnInterfaceWithoutEntity) {
  World w;
  for (TypeRow const& t : allTypes()) {
    Zol::Entity* other = t.type() == Quorvane::Status::_fwkType() ? w.of("PortGroup") : w.of("Status");
    // Both a real object of the wrong class and a null object must lead to the same kind of
    // interface.
    for (Zol::PtrInterface* object : {static_cast<Zol::PtrInterface*>(other),
                                      static_cast<Zol::PtrInterface*>(nullptr)}) {
      G g = t.type()->genericIf_(object, false);
      ASSERT_NE(g, nullptr) << t.name;
      EXPECT_EQ(g->type(), t.type());
      EXPECT_TRUE(g->hasNotificationActive());
      // The type is accepted, so the answer is null and not a TypeException; only the entity is
      // absent.
      EXPECT_EQ(as(g, t.type()), nullptr) << t.name;
      EXPECT_EQ(as(g, Zol::Entity::_fwkType()), nullptr);
      EXPECT_EQ(rep(g->clone()), rep(g));
    }
  }
  G none = Quorvane::PortGroup::_fwkType()->genericIf_(w.status.ptr(), false);
  // Attribute operations do raise a type error here, whether the attribute is given by name or by
  // id.
  EXPECT_EQ(failure([&] { read(none, "pgName"); }), "type: PortGroup");
  EXPECT_EQ(failure([&] { op(none, 1, Op::read); }), "type: PortGroup");
}

} // namespace
} // namespace qvgen
