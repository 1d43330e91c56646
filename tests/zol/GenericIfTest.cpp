#include <Pilvo/EthAddr>
#include <Pilvo/IpAddrWithMask>
#include <VmwareVI/Status>
#include <Vxlan/VniOrNone>

#include <Zol/GenericIf>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

using Zol::ActivitySm;
using Zol::AttributeId;
using Zol::GenericIf;
using Zol::GenericIfEntity;
using Zol::Name;
using Zol::Ptr;
using Zol::String8;
using Zol::ZolAttr;
using Zol::ZolType;
using Op = Zol::GenericIf::AttributeOp;
using Lines = std::vector<std::string>;

namespace {

// fn() raises exactly class E (not a subclass of it) with exactly `text`.
template <class E, class Fn>
void expectRaise(Fn&& fn, std::string const& text) {
  try {
    fn();
    ADD_FAILURE() << "nothing raised, expected " << typeid(E).name() << " \"" << text << "\"";
  } catch (E const& e) {
    EXPECT_TRUE(typeid(e) == typeid(E)) << typeid(e).name();
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The operation error with its text, code and flag.
template <class Fn>
void expectOpNotSupported(Fn&& fn, std::string const& text, Op::OpId code) {
  try {
    fn();
    ADD_FAILURE() << "nothing raised, expected the operation error \"" << text << "\"";
  } catch (GenericIf::OpNotSupportedException const& e) {
    EXPECT_EQ(std::string(e.what()), text);
    EXPECT_EQ(e.op(), code);
    EXPECT_FALSE(e.flag());
  }
}

template <class T>
Ptr<GenericIf> wrap(ZolType const* type, T const& v, bool isConst = false) {
  return type->genericIf(&v, isConst);
}

template <class T>
T const& valueOf(GenericIf const& g, ZolType const* type) {
  return *static_cast<T const*>(g.voidPtrIs(type));
}

// --- Value interfaces

// What every value type object must do: wrap a copy, hand its address back to
// its own type object only, print it, and answer "value".
template <class T>
void expectValueType(ZolType* type, char const* qualifiedName, char const* shortName, T sample,
                     char const* text) {
  SCOPED_TRACE(shortName);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(ZolType::typeNode(qualifiedName), type);
  EXPECT_EQ(type->entityName(), Name(shortName));

  for (bool isConst : {false, true}) {
    T source = sample;
    Ptr<GenericIf> g = type->genericIf(&source, isConst);
    ASSERT_TRUE(g);
    source = T{};  // the interface holds its own copy
    EXPECT_EQ(g->type(), type);
    EXPECT_EQ(g->isConst(), isConst);
    EXPECT_NE(g->voidPtrIs(type), &source);
    EXPECT_TRUE(valueOf<T>(*g, type) == sample);
    EXPECT_EQ(g->strRep().str(), text);

    Ptr<GenericIf> c = g->clone();
    EXPECT_NE(c, g);
    EXPECT_EQ(c->isConst(), isConst);
    EXPECT_TRUE(valueOf<T>(*c, type) == sample);

    // "value" reads a new writable interface whatever the const flag.
    EXPECT_EQ(g->attributeId("value"), 1);
    Ptr<GenericIf> v = g->attributeOp({1, Op::read}, nullptr, nullptr);
    ASSERT_TRUE(v);
    EXPECT_NE(v, g);
    EXPECT_FALSE(v->isConst());
    EXPECT_TRUE(valueOf<T>(*v, type) == sample);

    // A type object that only looks alike (String8's is not Builtin<String8>'s).
    expectRaise<GenericIf::TypeException>([&] { g->voidPtrIs(String8::_fwkType()); }, shortName);
    expectRaise<GenericIf::UnknownAttrException>(
        [&] { g->attributeOp({2, Op::read}, nullptr, nullptr); }, shortName);
    expectRaise<GenericIf::UnknownAttrException>([&] { g->attributeId("other"); }, "other");
  }
  Ptr<GenericIf> empty = type->genericIf(static_cast<void const*>(nullptr), false);
  EXPECT_TRUE(valueOf<T>(*empty, type) == T{});
}

TEST(ValueGenericIfTest, BuiltinAndOutsideValueTypes) {
  expectValueType(Zol::Builtin<String8>::_fwkType(), "Zol::Builtin<Zol::String8>",
                  "Builtin<String8>", String8("vc1"), "'vc1'");
  expectValueType(Zol::Builtin<bool>::_fwkType(), "Zol::Builtin<bool>", "Builtin<bool>", true,
                  "true");
  expectValueType(Zol::Builtin<unsigned int>::_fwkType(), "Zol::Builtin<unsigned int>",
                  "Builtin<unsigned int>", 4094u, "4094");
  expectValueType(Name::_fwkType(), "Zol::Name", "Name", Name("pg1"), "'pg1'");
  expectValueType(Pilvo::EthAddr::_fwkType(), "Pilvo::EthAddr", "EthAddr",
                  Pilvo::EthAddr::fromText("00:50:56:ab:cd:ef"), "'00:50:56:ab:cd:ef'");
  expectValueType(Pilvo::IpAddrWithMask::_fwkType(), "Pilvo::IpAddrWithMask", "IpAddrWithMask",
                  Pilvo::IpAddrWithMask(0x0a000001, 24), "'10.0.0.1/24'");
  expectValueType(Vxlan::VniOrNone::_fwkType(), "Vxlan::VniOrNone", "VniOrNone",
                  Vxlan::VniOrNone(5001), "5001");
  expectValueType(VmwareVI::_fwkType_VmType(), "VmwareVI::VmType", "VmType",
                  VmwareVI::vmTypeTemplate, "'vmTypeTemplate'");
}

TEST(ValueGenericIfTest, TextFormsOfTheEdgeValues) {
  struct Case {
    Ptr<GenericIf> value;
    char const* text;
  };
  Case const cases[] = {
      {wrap(Zol::Builtin<String8>::_fwkType(), String8()), "''"},
      {wrap(Zol::Builtin<bool>::_fwkType(), false), "false"},
      {wrap(Zol::Builtin<unsigned int>::_fwkType(), 0xffffffffu), "4294967295"},
      {wrap(Pilvo::EthAddr::_fwkType(), Pilvo::EthAddr()), "'00:00:00:00:00:00'"},
      {wrap(Vxlan::VniOrNone::_fwkType(), Vxlan::VniOrNone()), "'none'"},
      {wrap(Vxlan::VniOrNone::_fwkType(), Vxlan::VniOrNone(0)), "0"},
      {wrap(VmwareVI::_fwkType_VmType(), VmwareVI::vmTypeUnknown), "'vmTypeUnknown'"},
      {wrap(VmwareVI::_fwkType_VmType(), static_cast<VmwareVI::VmType>(7)), "'VmType(7)'"},
  };
  for (Case const& c : cases) EXPECT_EQ(c.value->strRep().str(), c.text);
}

// A value type of the test's own, made the way header-only value types make theirs.
struct Celsius {
  int degrees = -273;
};
String8 valueToStrep(Celsius c) { return Zol::format("%dC", c.degrees); }

TEST(ValueGenericIfTest, ValueTypeNodeIsMadeOnceAndSilently) {
  Zol::TypeLog::clear();
  ZolType* t = Zol::ValueType<Celsius>::node("Test::Celsius", "Celsius");
  EXPECT_EQ(Zol::ValueType<Celsius>::node("Test::Celsius", "Celsius"), t);
  EXPECT_EQ(ZolType::typeNode("Test::Celsius"), t);
  EXPECT_TRUE(t->isNondestructing());
  EXPECT_TRUE(Zol::TypeLog::lines().empty());
  EXPECT_EQ(wrap(t, Celsius{21})->strRep().str(), "21C");
  EXPECT_EQ(t->genericIf(static_cast<void const*>(nullptr), true)->strRep().str(), "-273C");
}

// --- Argument lists

TEST(GenericIfListTest, HoldsItsEntriesInOrderNullsIncluded) {
  Ptr<GenericIf> name = wrap(Name::_fwkType(), Name("pg1"));
  Ptr<GenericIf> flag = wrap(Zol::Builtin<bool>::_fwkType(), true);
  std::uint32_t const before = name->references();
  Ptr<GenericIf::List_> l = GenericIf::List_::make({name, nullptr, flag});
  EXPECT_EQ(name->references(), before + 1);
  EXPECT_FALSE(l->isConst());

  ZolType* listType = GenericIf::List::_fwkType();
  EXPECT_EQ(ZolType::typeNode("Zol::GenericIf::List"), listType);
  EXPECT_EQ(l->type(), listType);
  auto const* list = static_cast<GenericIf::List const*>(l->voidPtrIs(listType));
  EXPECT_EQ(list, &l->list());
  EXPECT_EQ(list->fwkType(), listType);
  ASSERT_EQ(list->entries().size(), 3u);
  EXPECT_EQ(list->entries()[0].value, name);
  EXPECT_EQ(list->entries()[1].value, nullptr);
  EXPECT_EQ(list->entries()[2].value, flag);

  for (ZolType* other : {Name::_fwkType(), Zol::Entity::_fwkType()})
    expectRaise<GenericIf::TypeException>([&] { l->voidPtrIs(other); }, "Zol::GenericIf::List_");
  EXPECT_TRUE(GenericIf::List_::make({})->list().entries().empty());

  l = nullptr;
  EXPECT_EQ(name->references(), before);
}

// What the generic-interface base answers for an interface that keeps to it.
TEST(GenericIfListTest, BaseAnswersOfAnInterfaceWithoutAttributes) {
  Ptr<GenericIf> l = GenericIf::List_::make({});
  EXPECT_EQ(l->strRep().str(), "List");
  EXPECT_EQ(l->attributeString(1).str(), "");
  expectRaise<GenericIf::UnknownAttrException>([&] { l->attributeId("value"); }, "value");
  expectRaise<GenericIf::UnknownAttrException>(
      [&] { l->attributeOp({1, Op::read}, nullptr, nullptr); }, "List");
  expectRaise<GenericIf::UnknownAttrException>([&] { l->attributeIteratorConst(262); }, "List");
  expectRaise<GenericIf::UnknownAttrException>([&] { l->attributeIterator(262); }, "List");
  GenericIf::AttributeIteratorConst none;
  expectRaise<GenericIf::UnknownAttrException>([&] { l->attributeIterator_nonNull(none); },
                                               "List");
  expectRaise<Zol::InternalException>([&] { l->clone(); }, "clone not supported by List");
}

// --- Raising functions

TEST(GenericIfRaisersTest, EachRaisesItsOwnClassWithTheTextGiven) {
  struct Case {
    void (*raise)();
    std::type_info const& type;
  };
  Case const cases[] = {
      {+[] { GenericIf::throwTypeException("pgName"); }, typeid(GenericIf::TypeException)},
      {+[] { GenericIf::throwConstException("pgName"); }, typeid(GenericIf::ConstException)},
      {+[] { GenericIf::throwBadIndexAttrException("pgName"); },
       typeid(GenericIf::BadIndexAttrException)},
      {+[] { GenericIf::throwOpNotSupportedException("pgName", Op::del, true); },
       typeid(GenericIf::OpNotSupportedException)},
      {+[] { GenericIf::throwUnknownArgException("pgName"); },
       typeid(GenericIf::UnknownArgException)},
      {+[] { GenericIf::throwUnknownAttrException("pgName"); },
       typeid(GenericIf::UnknownAttrException)},
  };
  for (Case const& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.type.name() << " not raised";
    } catch (Zol::Exception const& e) {
      EXPECT_TRUE(typeid(e) == c.type) << typeid(e).name();
      EXPECT_STREQ(e.what(), "pgName");
    }
  }
  try {
    GenericIf::throwOpNotSupportedException("trunk", Op::del, true);
  } catch (GenericIf::OpNotSupportedException const& e) {
    EXPECT_EQ(e.op(), Op::del);
    EXPECT_TRUE(e.flag());
  }
}

// --- The entity base

// A small entity type: nodes with an address, kept in collections keyed by
// address or by name, and with an owner back-pointer.
class Node : public Zol::Entity {
 public:
  Node(Name name, ZolType const* type, String8 address = String8())
      : Entity(std::move(name)), address(std::move(address)), type_(type) {}
  ZolType const* fwkType() const override { return type_; }
  String8 attributeString(AttributeId id) const override {
    return id == 258 ? String8("address") : Entity::attributeString(id);
  }
  String8 address;
  Node* owner = nullptr;  // the owner back-pointer

 private:
  ZolType const* type_;
};

class NodeIf final : public GenericIfEntity {
 public:
  static Ptr<GenericIf> make(Node* node, bool isConst, ZolType const* type) {
    return Ptr<GenericIf>::adopt(new NodeIf(node, isConst, type));
  }
  void hasNotificationActiveIs(bool active) override { zolActivityIs(active); }
  ZolType const* type() const override { return type_; }
  void const* voidPtrIs(Ptr<ZolType const> const& t) const override {
    if (t.ptr() != type_) throwTypeException("Node");
    return entity();
  }
  // Handles its own attribute; the rest is the base's.
  Ptr<GenericIf> attributeOp(Op const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override {
    if (op.id == 258 && op.op == Op::read)
      return wrap(Zol::Builtin<String8>::_fwkType(), static_cast<Node*>(entity())->address,
                  isConst());
    return GenericIfEntity::attributeOp(op, index, value);
  }
  Ptr<GenericIf> clone() override {
    return make(static_cast<Node*>(entity()), isConst(), type_);
  }

 private:
  NodeIf(Node* node, bool isConst, ZolType const* type) : GenericIfEntity(isConst), type_(type) {
    PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const>(node));
  }
  ZolType const* type_;
};

class NodeType final : public ZolType {
 public:
  NodeType() : ZolType("Node", nullptr, Zol::Entity::_fwkType(), {}) {}
  Ptr<GenericIf> genericIf_(Zol::PtrInterface* object, bool isConst) const override {
    return NodeIf::make(dynamic_cast<Node*>(object), isConst, this);
  }
};

constexpr AttributeId byAddressId = 270, byNameId = 271, ownerId = 272, unreadOwnerId = 274;

struct GenericIfEntityTest : ::testing::Test {
  GenericIfEntityTest() {
    auto attr = [&](char const* name, AttributeId id, std::uint32_t flags) {
      Ptr<ZolAttr> a = ZolAttr::make(type.ptr(), name, id, nullptr, nullptr, {flags, 0}, {});
      type->attributeQEnq(a);
      return a;
    };
    attr("address", 258, 0x220143);
    attr("byAddress", byAddressId, 0x9a20143)->keyAttrNameIs("address");
    attr("byName", byNameId, 0x9a20143)->keyAttrNameIs("name");
    attr("owner", ownerId, 0x8200149)->entityReaderIs([](Zol::Entity const& e) -> Zol::Entity* {
      return static_cast<Node const&>(e).owner;
    });
    attr("plain", 273, 0x220143);
    attr("unreadOwner", unreadOwnerId, 0x8200149);
  }
  // Members as a collection links them: the id of the holding attribute, then the parent.
  Ptr<Node> member(char const* name, AttributeId collection, char const* address = "") {
    auto n = Zol::makePtr<Node>(name, type.ptr(), address);
    n->parentAttrIdIs(collection);
    n->parentIs(root);
    return n;
  }
  Ptr<GenericIf> interfaceOf(Node* n, bool isConst = false) {
    return ZolType::genericIf(n, isConst);
  }
  static Ptr<GenericIf> read(Ptr<GenericIf> const& g, AttributeId id) {
    return g->attributeOp({id, Op::read}, nullptr, nullptr);
  }

  Ptr<NodeType> type = Ptr<NodeType>::adopt(new NodeType);
  Ptr<Node> root = Zol::makePtr<Node>("root", type.ptr());
};

TEST_F(GenericIfEntityTest, FrameworkAttributesRead) {
  ZolType* nameType = Name::_fwkType();
  ZolType* boolType = Zol::Builtin<bool>::_fwkType();
  Ptr<Node> byAddress = member("", byAddressId, "00:50:56:00:00:01");
  Ptr<Node> byName = member("n1", byNameId);
  for (bool isConst : {false, true}) {
    Ptr<GenericIf> r = interfaceOf(root.ptr(), isConst);
    EXPECT_EQ(valueOf<Name>(*read(r, 1), nameType), Name("root"));
    EXPECT_EQ(read(r, 1)->isConst(), isConst);
    EXPECT_FALSE(valueOf<bool>(*read(r, 6), boolType));
    EXPECT_TRUE(valueOf<bool>(*read(r, 154), boolType));

    // The key within the owning collection, as its descriptor names it; an
    // entity that no collection holds gives its name.
    EXPECT_EQ(valueOf<Name>(*read(r, 0), nameType), Name("root"));
    Ptr<GenericIf> a = read(interfaceOf(byAddress.ptr(), isConst), 0);
    EXPECT_EQ(valueOf<String8>(*a, Zol::Builtin<String8>::_fwkType()), "00:50:56:00:00:01");
    EXPECT_EQ(a->isConst(), isConst);
    EXPECT_EQ(valueOf<Name>(*read(interfaceOf(byName.ptr(), isConst), 0), nameType), Name("n1"));
  }
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  EXPECT_EQ(r->attributeString(258).str(), "address");
  EXPECT_EQ(r->attributeString(6).str(), "isNondestructing");
  EXPECT_EQ(r->strRep(), Zol::valueToStrepOfRawPtr(root.ptr(), typeid(Node)));
}

TEST_F(GenericIfEntityTest, IsNondestructingIsWrittenThroughTheEntity) {
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  ZolType* boolType = Zol::Builtin<bool>::_fwkType();
  EXPECT_EQ(r->attributeOp({6, Op::write}, nullptr, wrap(boolType, true)), nullptr);
  EXPECT_TRUE(root->isNondestructing());
  EXPECT_TRUE(valueOf<bool>(*read(r, 6), boolType));
  r->attributeOp({6, Op::write}, nullptr, wrap(boolType, false));
  EXPECT_FALSE(root->isNondestructing());

  expectRaise<GenericIf::TypeException>(
      [&] { r->attributeOp({6, Op::write}, nullptr, nullptr); }, "isNondestructing");
  expectRaise<GenericIf::TypeException>(
      [&] { r->attributeOp({6, Op::write}, nullptr, wrap(Name::_fwkType(), Name("x"))); },
      "Name");
  EXPECT_FALSE(root->isNondestructing());
}

// An owner back-pointer reads the entity's own field through the descriptor's
// reader, whatever the parent says.
TEST_F(GenericIfEntityTest, OwnerBackPointerReadsTheEntitysField) {
  Ptr<Node> child = member("c", byNameId);
  Ptr<Node> other = Zol::makePtr<Node>("other", type.ptr());
  EXPECT_EQ(read(interfaceOf(child.ptr()), ownerId), nullptr) << "a parent, but no owner";
  child->owner = other.ptr();
  root->owner = other.ptr();  // stand-alone: no parent, an owner all the same
  for (Node* n : {child.ptr(), root.ptr()}) {
    for (bool isConst : {false, true}) {
      Ptr<GenericIf> owner = read(interfaceOf(n, isConst), ownerId);
      ASSERT_TRUE(owner);
      EXPECT_EQ(owner->voidPtrIs(type.ptr()), other.ptr());
      EXPECT_EQ(owner->isConst(), isConst);
    }
  }
  expectOpNotSupported(
      [&] { interfaceOf(child.ptr())->attributeOp({ownerId, Op::write}, nullptr, nullptr); },
      "owner", Op::write);
  // A descriptor that says not how to read it.
  expectOpNotSupported([&] { read(interfaceOf(child.ptr()), unreadOwnerId); }, "unreadOwner",
                       Op::read);
}

TEST_F(GenericIfEntityTest, RefusalsInCheckOrder) {
  Ptr<GenericIf> index = wrap(Name::_fwkType(), Name("k"));
  Ptr<GenericIf> flag = wrap(Zol::Builtin<bool>::_fwkType(), true);
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  Ptr<GenericIf> c = interfaceOf(root.ptr(), true);
  Ptr<GenericIf> none = NodeIf::make(nullptr, false, type.ptr());

  // Const first, even for ids nobody holds; then the entity; then the id.
  for (AttributeId id : {6, 999})
    expectRaise<GenericIf::ConstException>([&] { c->attributeOp({id, Op::write}, index, flag); },
                                           "attempting to modify a const instance");
  expectRaise<GenericIf::TypeException>([&] { read(none, 1); }, "Node");
  expectRaise<GenericIf::TypeException>([&] { none->attributeOp({999, Op::read}, index, {}); },
                                        "Node");
  for (AttributeId id : {2, 273, 999})  // no attribute, a plain one the base does not answer
    expectRaise<GenericIf::UnknownAttrException>([&] { read(r, id); }, "Node");
  expectRaise<GenericIf::BadIndexAttrException>(
      [&] { r->attributeOp({1, Op::read}, index, nullptr); }, "name");
  expectRaise<GenericIf::BadIndexAttrException>(
      [&] { r->attributeOp({ownerId, Op::read}, index, nullptr); }, "owner");

  struct Case {
    AttributeId id;
    Op::OpId code;
    char const* name;
  };
  Case const cases[] = {
      {0, Op::write, "fwkKey"},
      {0, Op::memberCount, "fwkKey"},
      {1, Op::write, "name"},
      {1, Op::contains, "name"},
      {6, Op::del, "isNondestructing"},
      {6, Op::version, "isNondestructing"},
      {154, Op::write, "zolHasAttrLogInterface"},
      {ownerId, Op::memberCount, "owner"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.id);
    expectOpNotSupported([&] { r->attributeOp({k.id, k.code}, nullptr, flag); }, k.name, k.code);
  }
  EXPECT_EQ(root->name(), Name("root"));
  EXPECT_EQ(none->strRep().str(), "null");
}

TEST_F(GenericIfEntityTest, AttributeNames) {
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  // The type's own names first; the framework's whether or not the type declares them.
  struct Case {
    char const* name;
    AttributeId id;
  };
  Case const cases[] = {
      {"address", 258}, {"owner", ownerId},        {"fwkKey", 0},
      {"name", 1},      {"isNondestructing", 6}, {"zolHasAttrLogInterface", 154},
  };
  for (Case const& k : cases) EXPECT_EQ(r->attributeId(k.name), k.id) << k.name;
  for (char const* unknown : {"Name", "state", ""})
    expectRaise<GenericIf::UnknownAttrException>([&] { r->attributeId(unknown); }, unknown);
}

TEST_F(GenericIfEntityTest, BaseIterationKnowsNoCollection) {
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  Ptr<GenericIf> key = wrap(Name::_fwkType(), Name("k"));
  expectRaise<GenericIf::UnknownAttrException>([&] { r->attributeIteratorConst(byNameId); },
                                               "Node");
  expectRaise<GenericIf::UnknownAttrException>(
      [&] { r->attributeIteratorKeyConst(byNameId, key); }, "Node");

  // A record without iterator object stands at the end; one with an object
  // the base never made is not its own.
  GenericIf::AttributeIteratorConst end{r, byNameId, nullptr};
  GenericIf const& cr = *r;
  EXPECT_FALSE(r->attributeIterator_iterObj(end));
  EXPECT_FALSE(cr.attributeIterator_iterObj(end));
  EXPECT_FALSE(r->attributeIterator_iterKey(end));
  EXPECT_FALSE(r->attributeIterator_nonNull(end));
  EXPECT_EQ(r->attributeIterator_iterInc(end), nullptr);
  EXPECT_EQ(r->attributeIterator_iterClone(end), nullptr);
  EXPECT_EQ(r->attributeIterator_iterDel(end), nullptr);
  int object = 0;
  GenericIf::AttributeIteratorConst foreign{r, byNameId, &object};
  expectRaise<GenericIf::UnknownAttrException>([&] { r->attributeIterator_nonNull(foreign); },
                                               "Node");
  expectRaise<GenericIf::UnknownAttrException>([&] { r->attributeIterator_iterDel(foreign); },
                                               "Node");
}

// --- The generic-interface base: fields, activity, observers

TEST_F(GenericIfEntityTest, NewInterfaceFieldsAndClone) {
  std::uint32_t const before = root->references();
  Ptr<GenericIf> r = interfaceOf(root.ptr(), true);
  EXPECT_EQ(root->references(), before + 1);  // the notifier is counted
  EXPECT_EQ(r->countWord(), 0x20000001u);
  EXPECT_EQ(r->flagWord(), 0x4000000u);
  EXPECT_EQ(r->pendingAttributeId(), 0);
  EXPECT_FALSE(r->isRegisteredNotifiee());
  EXPECT_FALSE(r->isWeakReference());
  EXPECT_EQ(r->notifier(), root.ptr());
  ZolType const* ownType = r->fwkType();
  EXPECT_EQ(ownType, ZolType::typeNode("Zol::GenericIf"));

  Ptr<GenericIf const> constRef = r;
  Ptr<GenericIf> c = constRef->clone();  // the non-virtual form calls the class's clone()
  EXPECT_NE(c, r);
  EXPECT_TRUE(c->isConst());
  EXPECT_EQ(c->voidPtrIs(type.ptr()), root.ptr());
  r = c = nullptr;
  constRef = nullptr;
  EXPECT_EQ(root->references(), before);
}

TEST_F(GenericIfEntityTest, ActivityKeepsRegistrationWhileInactive) {
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  constexpr std::uint32_t active = Zol::PtrInterface::notificationActiveBit;
  constexpr std::uint32_t whileInactive = GenericIf::registeredWhileInactive;

  r->hasNotificationActiveIs(true);  // already active: nothing
  EXPECT_EQ(r->countWord(), 0x20000001u);
  r->hasNotificationActiveIs(false);  // unregistered: nothing to remember
  EXPECT_EQ(r->countWord() & active, 0u);
  EXPECT_EQ(r->flagWord() & whileInactive, 0u);
  r->isRegisteredNotifieeIs(true);
  r->hasNotificationActiveIs(false);  // already inactive: nothing, not even unregistering
  EXPECT_TRUE(r->isRegisteredNotifiee());
  r->hasNotificationActiveIs(true);
  EXPECT_NE(r->countWord() & active, 0u);

  r->hasNotificationActiveIs(false);  // registered: remembered, and unregistered
  EXPECT_NE(r->flagWord() & whileInactive, 0u);
  EXPECT_FALSE(r->isRegisteredNotifiee());
  r->hasNotificationActiveIs(true);
  EXPECT_TRUE(r->isRegisteredNotifiee());
  EXPECT_NE(r->flagWord() & whileInactive, 0u);  // kept
  EXPECT_EQ(r->countWord(), 0x20000001u);
  EXPECT_EQ(r->flagWord(), 0x4000000u | whileInactive);
}

TEST_F(GenericIfEntityTest, ObserversInOrderTheirExceptionsPass) {
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  Lines seen;
  auto observer = [&](char const* tag) {
    return [&seen, &r, tag](GenericIf& source, AttributeId id, GenericIf const* key) {
      std::string const keyText = key ? "+" + key->strRep().str() : "";
      seen.push_back(tag + std::to_string(id) + keyText);
      EXPECT_EQ(&source, r.ptr());
    };
  };
  r->observerIs(observer("a"));
  r->observerIs([&](GenericIf& source, AttributeId id, GenericIf const*) {
    seen.push_back("b" + std::to_string(id));
    if (id == 13) throw Zol::RangeException("observer");
    // Added while the observers run: called from the next event on.
    if (id == 5) source.observerIs(observer("c"));
  });
  r->onAttribute(5);
  Ptr<GenericIf const> key = wrap(Name::_fwkType(), Name("pg1"));
  r->onAttribute(265, key);
  EXPECT_EQ(seen, (Lines{"a5", "b5", "a265+'pg1'", "b265", "c265+'pg1'"}));
  seen.clear();
  EXPECT_THROW(r->onAttribute(13), Zol::RangeException);
  EXPECT_EQ(seen, (Lines{"a13", "b13"}));
}

TEST_F(GenericIfEntityTest, ActivityStateMachineIsTheProcessOne) {
  Ptr<GenericIf> r = interfaceOf(root.ptr());
  ActivitySm::log().clear();
  EXPECT_EQ(r->zolFwkActivity(), ActivitySm::global());
  EXPECT_TRUE(ActivitySm::log().empty());
  EXPECT_EQ(r->actsm(), ActivitySm::global());
  r->redispatch(r->actsm());
  EXPECT_EQ(ActivitySm::log(), (Lines{"actsm", "actsm", "redispatch"}));
  ActivitySm::log().clear();
}

// --- The VmwareVI status entities

template <class T>
struct StatusGenericIfTest : ::testing::Test {};
using StatusEntities = ::testing::Types<VmwareVI::SessionStatus, VmwareVI::SoapStatus,
                                        VmwareVI::RestStatus, VmwareVI::VS>;
TYPED_TEST_SUITE(StatusGenericIfTest, StatusEntities);

TYPED_TEST(StatusGenericIfTest, StateAndTheEntityBase) {
  ZolType* type = TypeParam::_fwkType();
  std::string const shortName = type->entityName().str();
  ZolType* u = Zol::Builtin<unsigned int>::_fwkType();
  auto e = Zol::makePtr<TypeParam>(Name("vc1"));
  e->stateIs(3);

  Ptr<GenericIf> g = ZolType::genericIf(e.ptr(), false);
  ASSERT_TRUE(g);
  EXPECT_EQ(e->references(), 2u);
  EXPECT_EQ(g->type(), type);
  EXPECT_EQ(g->countWord(), 0x20000001u);
  EXPECT_FALSE(g->isRegisteredNotifiee());
  for (ZolType* accepted : {type, Zol::Entity::_fwkType(), Zol::PtrInterface::_fwkType()})
    EXPECT_EQ(g->voidPtrIs(accepted), e.ptr());
  ZolType* other = std::is_same_v<TypeParam, VmwareVI::VS> ? VmwareVI::SoapStatus::_fwkType()
                                                            : VmwareVI::VS::_fwkType();
  expectRaise<GenericIf::TypeException>([&] { g->voidPtrIs(other); }, shortName);

  EXPECT_EQ(g->attributeId("state"), 258);
  EXPECT_EQ(g->attributeId("name"), 1);
  EXPECT_EQ(g->attributeString(258).str(), "state");
  Ptr<GenericIf> before = g->attributeOp({258, Op::read}, nullptr, nullptr);
  EXPECT_EQ(before->type(), u);
  EXPECT_EQ(g->attributeOp({258, Op::write}, nullptr, wrap(u, 9u)), nullptr);
  EXPECT_EQ(e->state(), 9u);
  EXPECT_EQ(valueOf<unsigned>(*before, u), 3u);  // a copy, taken at the read
  EXPECT_EQ(valueOf<Name>(*g->attributeOp({1, Op::read}, nullptr, nullptr), Name::_fwkType()),
            Name("vc1"));
  EXPECT_EQ(g->strRep(), Zol::valueToStrepOfRawPtr(e.ptr(), typeid(TypeParam)));

  expectRaise<GenericIf::TypeException>(
      [&] { g->attributeOp({258, Op::write}, nullptr, nullptr); }, "state");
  expectRaise<GenericIf::BadIndexAttrException>(
      [&] { g->attributeOp({258, Op::read}, wrap(u, 1u), nullptr); }, "state");
  expectOpNotSupported([&] { g->attributeOp({258, Op::memberCount}, nullptr, nullptr); },
                       "state", Op::memberCount);
  expectRaise<GenericIf::UnknownAttrException>(
      [&] { g->attributeOp({259, Op::read}, nullptr, nullptr); }, shortName);

  Ptr<GenericIf> c = ZolType::genericIf(static_cast<Zol::PtrInterface const*>(e.ptr()))->clone();
  EXPECT_TRUE(c->isConst());
  EXPECT_EQ(c->voidPtrIs(type), e.ptr());
  expectRaise<GenericIf::ConstException>(
      [&] { c->attributeOp({258, Op::write}, nullptr, wrap(u, 1u)); },
      "attempting to modify a const instance");
  EXPECT_EQ(e->state(), 9u);

  g = nullptr;
  c = nullptr;
  EXPECT_EQ(e->references(), 1u);
}

TYPED_TEST(StatusGenericIfTest, AnObjectOfAnotherClassGivesAnInterfaceWithoutEntity) {
  ZolType* type = TypeParam::_fwkType();
  auto stranger = Zol::makePtr<Node>("x", type);  // claims the type, is no status entity
  Ptr<GenericIf> g = type->genericIf_(stranger.ptr(), false);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->voidPtrIs(type), nullptr);
  EXPECT_EQ(g->notifier(), nullptr);
  expectRaise<GenericIf::TypeException>(
      [&] { g->attributeOp({258, Op::read}, nullptr, nullptr); }, type->entityName().str());
}

// --- Activity machinery

// A reactor that records what its deferred deliveries carry.
class HeldReactor : public Zol::PtrInterface::Notifiee {
 public:
  HeldReactor(Lines* log, std::string tag) : log_(log), tag_(std::move(tag)) {}
  void handleNotification(Zol::ActivityConfig* config) override {
    log_->push_back(tag_ + ":" + std::to_string(pendingAttributeId()));
    NotifieeConst::handleNotification(config);
    if (onDelivery) onDelivery();
  }
  std::function<void()> onDelivery;

 private:
  Lines* log_;
  std::string tag_;
};

struct ActivityTest : ::testing::Test {
  ~ActivityTest() override {
    ActivitySm::deferAll(ActivitySm::Defer::off);
    ActivitySm::flush();
  }
  Ptr<HeldReactor> reactor(char const* tag) { return Zol::makePtr<HeldReactor>(&delivered, tag); }
  Lines delivered;
};

TEST_F(ActivityTest, OffDeliversAtOnce) {
  EXPECT_EQ(ActivitySm::deferMode(), ActivitySm::Defer::off);
  auto a = reactor("a");
  unsigned char mark = 0;
  EXPECT_FALSE(a->zolOnAttribute(258, &mark));
  EXPECT_EQ(a->pendingAttributeId(), 0);
  EXPECT_EQ(mark, 0);
  ActivitySm::flush();
  EXPECT_TRUE(delivered.empty());
}

TEST_F(ActivityTest, PendingIdOfHeldChanges) {
  using D = ActivitySm::Defer;
  struct Case {
    D mode;
    std::vector<AttributeId> changes;
    AttributeId pending;
  };
  Case const cases[] = {
      {D::on, {262}, 262},
      {D::on, {262, 262, 262}, 262},
      {D::on, {262, 263}, -1},
      {D::on, {262, 263, 262}, -1},
      {D::all, {262, 262}, 262},
      {D::all, {262, 263}, -2},
      {D::all, {6, 262, 264}, -2},
  };
  for (Case const& c : cases) {
    ActivitySm::deferAll(c.mode);
    auto a = reactor("a");
    for (AttributeId id : c.changes) EXPECT_TRUE(a->zolOnAttribute(id, nullptr));
    EXPECT_EQ(a->pendingAttributeId(), c.pending);
    delivered.clear();
    ActivitySm::flush();
    EXPECT_EQ(delivered, Lines{"a:" + std::to_string(c.pending)});  // once, whatever the count
    EXPECT_EQ(a->pendingAttributeId(), 0);
  }
}

TEST_F(ActivityTest, DeferredCountSaturates) {
  ActivitySm::deferAll(ActivitySm::Defer::on);
  auto a = reactor("a");
  unsigned char mark = 0;
  a->zolOnAttribute(262, &mark);
  a->zolOnAttribute(262, &mark);
  EXPECT_EQ(mark, 2);
  mark = 254;
  for (int i = 0; i < 3; ++i) a->zolOnAttribute(262, &mark);
  EXPECT_EQ(mark, 255);
}

TEST_F(ActivityTest, FlushDeliversEachHeldReactorOnceInOrderHeld) {
  ActivitySm::deferAll(ActivitySm::Defer::on);
  auto a = reactor("a");
  auto b = reactor("b");
  auto c = reactor("c");
  b->zolOnAttribute(5, nullptr);
  a->zolOnAttribute(258, nullptr);
  b->zolOnAttribute(5, nullptr);
  c->zolOnAttribute(259, nullptr);
  a->zolOnAttribute(260, nullptr);

  // Held by the machinery: a reactor its owner lets go of is still delivered.
  HeldReactor* raw = c.ptr();
  c = nullptr;
  EXPECT_EQ(raw->references(), 1u);

  // A reactor held during the flush is delivered by the same flush, after the
  // others; the one being delivered is not held back again.
  std::vector<bool> heldBack;
  a->onDelivery = [&] {
    heldBack.push_back(a->zolOnAttribute(261, nullptr));
    heldBack.push_back(b->zolOnAttribute(7, nullptr));
  };
  ActivitySm::flush();
  EXPECT_EQ(delivered, (Lines{"b:5", "a:-1", "c:259", "b:7"}));
  EXPECT_EQ(heldBack, (std::vector<bool>{false, true}));
  EXPECT_EQ(a->pendingAttributeId(), 0);

  delivered.clear();
  ActivitySm::flush();
  EXPECT_TRUE(delivered.empty());
}

TEST_F(ActivityTest, ExceptionInADeliveryLeavesTheRestHeld) {
  ActivitySm::deferAll(ActivitySm::Defer::on);
  auto a = reactor("a");
  auto b = reactor("b");
  a->zolOnAttribute(258, nullptr);
  b->zolOnAttribute(259, nullptr);
  a->onDelivery = [] { throw Zol::RangeException("delivery"); };
  EXPECT_THROW(ActivitySm::flush(), Zol::RangeException);
  EXPECT_EQ(delivered, Lines{"a:258"});
  // No longer being delivered: a is held again.
  EXPECT_TRUE(a->zolOnAttribute(260, nullptr));
  a->onDelivery = nullptr;
  ActivitySm::flush();
  EXPECT_EQ(delivered, (Lines{"a:258", "b:259", "a:260"}));
}

} // namespace
