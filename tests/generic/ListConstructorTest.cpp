// Construction of entities from generic argument lists through the type objects
// of the six factory types.
#include "Generic.h"

namespace qvgen {
namespace {

// Runs the same checks over the type objects of six entity types, each described by a row holding
// its name, the accessor of its type object and its arguments in list order. Every parameterized
// case takes one row and its own World, makes the arguments from that World and hands them to
// genericIf as one list. What comes back is read through the generic interface, and refusals are
// compared as text. The last test stands outside the table and looks at the owner pointer of an
// entity built this way.
struct Argument {
  char const* name;
  bool entity;  // an entity pointer: a null interface is allowed
  G (*make)(World&);
};

// The type string serves twice, as the suffix of the test name and as the class name expected in
// the unknown-argument refusal, so it must be spelled as the framework reports it.
struct Constructor {
  char const* type;
  Zol::ZolType* (*typeObject)();
  std::vector<Argument> arguments;
};

G newName(World&) { return name("made"); }

std::vector<Constructor> const constructors = {
    {"Status", Quorvane::Status::_fwkType, {{"name", false, newName}}},
    {"IntfStatus", Quorvane::IntfStatus::_fwkType, {{"name", false, newName}}},
    {"PortGroup", Quorvane::PortGroup::_fwkType, {{"name", false, newName}}},
    {"StandardRole", Quorvane::StandardRole::_fwkType, {{"name", false, newName}}},
    {"VmEntry",
     Quorvane::VmEntry::_fwkType,
     {{"address", false, [](World&) { return eth("02:00:00:00:00:01"); }},
      {"vmName", false, [](World&) { return str("made"); }},
      {"portGroupSegment", true, [](World& w) { return gi(w.segment); }}}},
    {"PortGroupSegment",
     Quorvane::PortGroupSegment::_fwkType,
     {{"name", false, newName},
      {"portGroup", true, [](World& w) { return gi(w.pg); }},
      {"intfStatus", true, [](World& w) { return gi(w.intf); }}}},
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter by its type
// name.
void PrintTo(Constructor const& c, std::ostream* os) { *os << c.type; }

class ListConstructors : public ::testing::TestWithParam<Constructor> {
 protected:
  Constructor const& c = GetParam();
  World w;

  std::vector<G> arguments() {
    std::vector<G> out;
    for (Argument const& a : c.arguments) out.push_back(a.make(w));
    return out;
  }
  // The list is a temporary that lives until genericIf has returned. The entries come in by value,
  // so a caller's vector stays whole and can be varied again.
  G construct(std::vector<G> entries, bool isConst = false) {
    return c.typeObject()->genericIf(list(std::move(entries)).ptr(), isConst);
  }
  std::string refusal(GenericIf const* l) {
    return failure([&] { c.typeObject()->genericIf(l, false); });
  }
};

TEST_P(ListConstructors, BuildsANewStandAloneEntityNeverConst) {
  G made = construct(arguments(), true);
  ASSERT_NE(made, nullptr);
  EXPECT_FALSE(made->isConst());
  EXPECT_EQ(made->type(), c.typeObject());
  EXPECT_TRUE(made->hasNotificationActive());
  // An owner is kept only as a back-pointer: without a parent it reads all the same.
  for (Argument const& a : c.arguments) EXPECT_EQ(rep(read(made, a.name)), rep(a.make(w))) << a.name;
  // The interface holds the only reference: dropping it destroys the entity.
  Zol::String8 const text = made->strRep();
  auto const* entity = static_cast<Zol::Entity const*>(entityOf(made));
  // Finding the entity while it lives gives the last check its meaning: a null found there is then
  // due to destruction, not to a serial that was never known.
  ASSERT_EQ(Zol::Entity::entityOfTextSerial(entity->textSerial()), entity);
  EXPECT_EQ(entity->parentRaw(), nullptr);
  // Copied out now, because entity takes no reference and must not be read once made is dropped.
  std::uint32_t const serial = entity->textSerial();
  made = nullptr;
  EXPECT_EQ(Zol::Entity::entityOfTextSerial(serial), nullptr) << text;
}

TEST_P(ListConstructors, RefusesAnythingButAList) {
  EXPECT_EQ(refusal(nullptr), "type: Zol::GenericIf::List_");
  EXPECT_EQ(refusal(name("made").ptr()), "type: Zol::GenericIf::List_");
}

// For VmEntry at i = 1, head holds only the address and the refusal must read "type: vmName". At i
// = 2 the missing portGroupSegment is refused as well, although a null in its place is accepted.
TEST_P(ListConstructors, NamesTheArgumentThatIsMissingOrNull) {
  std::vector<G> all = arguments();
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::vector<G> head(all.begin(), all.begin() + i);
    EXPECT_EQ(failure([&] { construct(head); }), std::string("type: ") + c.arguments[i].name);
    std::vector<G> withNull = all;
    withNull[i] = nullptr;
    if (c.arguments[i].entity)
      EXPECT_NE(construct(withNull), nullptr) << c.arguments[i].name << " may be null";
    else
      EXPECT_EQ(failure([&] { construct(withNull); }), std::string("type: ") + c.arguments[i].name);
    std::vector<G> withHollow = all;
    withHollow[i] = hollow();
    if (!c.arguments[i].entity) {
      EXPECT_EQ(failure([&] { construct(withHollow); }), std::string("type: ") + c.arguments[i].name);
    }
  }
}

TEST_P(ListConstructors, NamesTheClassForAnExtraEntry) {
  std::vector<G> more = arguments();
  more.push_back(name("extra"));
  EXPECT_EQ(failure([&] { construct(more); }), std::string("unknown argument: ") + c.type);
}

TEST_P(ListConstructors, ArgumentOfAnotherTypeFailsInItsOwnInterface) {
  std::vector<G> wrong = arguments();
  // Entry 0 is a plain value in each row, never an entity, so a port group is wrong there for all
  // six types. The refusal names the type of what was passed, not the argument.
  wrong[0] = gi(w.pg);
  EXPECT_EQ(failure([&] { construct(wrong); }), "type: PortGroup");
}

INSTANTIATE_TEST_SUITE_P(EveryFactoryType, ListConstructors, ::testing::ValuesIn(constructors),
                         [](auto const& info) { return std::string(info.param.type); });

TEST(ListConstructor, StandAloneOwnerIsKeptAsBackPointer) {
  World w;
  G vm = Quorvane::VmEntry::_fwkType()->genericIf(
      list({eth("02:00:00:00:00:02"), str("vm2"), gi(w.segment)}).ptr(), false);
  auto const* entry = static_cast<Quorvane::VmEntry const*>(
      vm->voidPtrIs(Zol::Ptr<Zol::ZolType const>(Quorvane::VmEntry::_fwkType())));
  EXPECT_EQ(entry->portGroupSegment(), w.segment.ptr());
  // The one entry is the World's own; had the new VmEntry been entered through its owner, the
  // count would be 2.
  EXPECT_EQ(w.segment->vmEntryCollection().count(), 1u) << "entered into no collection";
  G segment = Quorvane::PortGroupSegment::_fwkType()->genericIf(
      list({name("s2"), nullptr, nullptr}).ptr(), false);
  EXPECT_EQ(read(segment, "portGroup"), nullptr);
}

} // namespace
} // namespace qvgen
