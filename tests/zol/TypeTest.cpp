#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/NboAttrLog>
#include <Zol/Type>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using Zol::AttributeId;
using Zol::Name;
using Zol::Ptr;
using Zol::TypeLog;
using Zol::ZolAttr;
using Zol::ZolType;
using Lines = std::vector<std::string>;

constexpr ZolAttr::AttrFlags plainFlags{0x220143, 0x1000400};
constexpr ZolAttr::AttrFlags collectionFlags{0x9a20143, 0x11000400};

Ptr<ZolType> makeType(char const* name, ZolType* base = nullptr) {
  return Ptr<ZolType>::adopt(new ZolType(name, nullptr, base, {}));
}

// The names in a type's attribute queue, walked as the registration walks it.
std::vector<std::string> queueNames(ZolType const& t) {
  std::vector<std::string> names;
  for (ZolType::AttributeQueue::IteratorConst it(t.attributeQ()); it.ptr(); it.advance())
    names.push_back(it.ptr()->name().str());
  return names;
}

class TypeTest : public ::testing::Test {
 protected:
  void SetUp() override { TypeLog::clear(); }

  Ptr<ZolAttr> define(ZolType* t, char const* name, AttributeId id,
                      ZolAttr::AttrFlags flags = plainFlags, ZolType* valueType = nullptr) {
    return reactor->defNoninstantiatingAttr(Ptr<ZolType>(t), Name(name), Ptr<ZolType>(valueType),
                                            nullptr, flags, {2}, id);
  }

  Ptr<Zol::IntrospectionReactor> reactor = Zol::IntrospectionReactor::global();
};

// A role subclass first copies its base's queue, then declares one of those
// names again: its own definition takes the copy's place in both queue and scope.
TEST_F(TypeTest, RedeclaredNameReplacesTheCopyAtItsPosition) {
  Ptr<ZolType> role = makeType("Role");
  define(role.ptr(), "isNondestructing", 6);
  define(role.ptr(), "zolHasAttrLogInterface", 154, {0x22001, 0x400});
  define(role.ptr(), "type", 258);
  Ptr<ZolType> sub = makeType("SubRole", role.ptr());
  for (ZolType::AttributeQueue::IteratorConst it(role->attributeQ()); it.ptr(); it.advance())
    sub->attributeQEnq(it.ptr()->copyFor(sub));

  ZolAttr* own = define(sub.ptr(), "zolHasAttrLogInterface", 154, {0x1, 0x2}).ptr();

  EXPECT_EQ(queueNames(*sub), (std::vector<std::string>{"isNondestructing",
                                                         "zolHasAttrLogInterface", "type"}));
  EXPECT_EQ(sub->attributeQ().items()[1].ptr(), own);
  EXPECT_EQ(sub->attributeScope().attr("zolHasAttrLogInterface").ptr(), own);
  EXPECT_EQ(own->declaringType(), sub.ptr());
  EXPECT_EQ(own->flags().first, 0x1u);
  // The base keeps its own definition; the type objects keep the descriptors alive.
  ZolAttr* baseOwn = role->attributeScope().attr("zolHasAttrLogInterface").ptr();
  ASSERT_NE(baseOwn, nullptr);
  EXPECT_EQ(baseOwn->declaringType(), role.ptr());
  EXPECT_EQ(baseOwn->flags().first, 0x22001u);
  EXPECT_EQ(sub->attributeScope().attr("type")->declaringType(), sub.ptr());
}

TEST_F(TypeTest, AttrIsEntersTheScopeOnlyAndAcceptsANullKeyAttribute) {
  Ptr<ZolType> owner = makeType("Owner");
  Ptr<ZolType> member = makeType("Member");
  ZolAttr& scope = owner->attributeScope();

  Ptr<ZolAttr> a = scope.attrIs("child", member, nullptr, nullptr, collectionFlags, 260);
  ASSERT_TRUE(a);
  EXPECT_EQ(scope.attr("child"), a);
  EXPECT_TRUE(queueNames(*owner).empty());
  EXPECT_TRUE(a->isInstantiating());
  EXPECT_EQ(a->declaringType(), owner.ptr());
  EXPECT_EQ(a->valueType(), member.ptr());
  EXPECT_EQ(a->keyAttr(), nullptr);
  EXPECT_EQ(a->id(), 260);
  EXPECT_EQ(a->flags().second, 0x11000400u);
  EXPECT_EQ(a->introspectionFlags().word, 0u);

  // A second one of the same name replaces it; a key attribute is kept.
  Ptr<ZolAttr> key = define(owner.ptr(), "name", 1);
  Ptr<ZolAttr> b = scope.attrIs("child", member, key.ptr(), nullptr, collectionFlags, 261);
  EXPECT_EQ(scope.attr("child"), b);
  EXPECT_EQ(b->keyAttr(), key.ptr());
  owner->attributeQEnq(b);
  EXPECT_EQ(queueNames(*owner), (std::vector<std::string>{"name", "child"}));
}

TEST_F(TypeTest, AbsentNamesGiveNull) {
  Ptr<ZolType> t = makeType("T");
  ZolAttr& scope = t->attributeScope();
  EXPECT_FALSE(scope.attr("missing"));
  EXPECT_FALSE(scope.attrDel("missing"));
  Ptr<ZolAttr> a = scope.attrIs("c", t, nullptr, nullptr, collectionFlags, 300);
  EXPECT_EQ(scope.attrDel("c"), a);
  EXPECT_FALSE(scope.attr("c"));
  EXPECT_EQ(TypeLog::lines(), (Lines{"attrDel T missing",
                                     "attrIs T c 300 T - 0x9a20143 0x11000400", "attrDel T c"}));
}

TEST_F(TypeTest, CopyForKeepsEveryFieldButTheDeclaringType) {
  Ptr<ZolType> base = makeType("Base");
  Ptr<ZolType> derived = makeType("Derived", base.ptr());
  Ptr<ZolType> member = makeType("Member");
  Ptr<ZolAttr> key = define(base.ptr(), "name", 1);
  Ptr<ZolAttr> a = base->attributeScope().attrIs("child", member, key.ptr(), nullptr,
                                                 collectionFlags, 270);
  a->keyTypeIs(Name::_fwkType());
  a->elementArgNameQEnq("name");
  a->elementArgTypeQEnq("Zol::Name");
  a->keyAttrNameIs("name");
  a->keyAttrSettingIs(3);
  a->settingsIs(0x22);

  Ptr<ZolAttr> c = a->copyFor(derived);
  ASSERT_TRUE(c);
  EXPECT_NE(c, a);
  EXPECT_EQ(c->declaringType(), derived.ptr());
  EXPECT_EQ(a->declaringType(), base.ptr());
  EXPECT_EQ(c->name(), a->name());
  EXPECT_EQ(c->id(), 270);
  EXPECT_EQ(c->valueType(), member.ptr());
  EXPECT_EQ(c->keyType(), Name::_fwkType());
  EXPECT_EQ(c->keyAttr(), key.ptr());
  EXPECT_EQ(c->flags().first, collectionFlags.first);
  EXPECT_EQ(c->flags().second, collectionFlags.second);
  EXPECT_TRUE(c->isInstantiating());
  EXPECT_EQ(c->elementArgNames(), std::vector<Name>{"name"});
  EXPECT_EQ(c->elementArgTypes(), std::vector<Name>{"Zol::Name"});
  EXPECT_EQ(c->keyAttrName(), Name("name"));
  EXPECT_EQ(c->keyAttrSetting(), 3u);
  EXPECT_EQ(c->settings(), 0x22u);
  // A copy is not entered anywhere by itself.
  EXPECT_FALSE(derived->attributeScope().attr("child"));
}

TEST_F(TypeTest, RegistryAndDerivedTypes) {
  EXPECT_EQ(ZolType::typeNode("Test::T"), nullptr);
  Ptr<ZolType> t = makeType("T");
  Ptr<ZolType> d = makeType("D", t.ptr());
  ZolType::typeNodeIs(t.ptr(), "Test::T");
  EXPECT_EQ(ZolType::typeNode("Test::T"), t.ptr());
  EXPECT_EQ(t->qualifiedName(), Name("Test::T"));
  EXPECT_EQ(ZolType::typeNodeOrMake("Test::T"), t.ptr());
  ZolType::typeNodeIs(d.ptr(), "Test::T");
  EXPECT_EQ(ZolType::typeNode("Test::T"), d.ptr());

  t->derivedTypeQEnq(d);
  ASSERT_EQ(t->derivedTypes().size(), 1u);
  EXPECT_EQ(t->derivedTypes()[0], d);
  EXPECT_EQ(TypeLog::lines(),
            (Lines{"typeNodeIs Test::T", "typeNodeIs Test::T", "derivedTypeQEnq T D"}));
}

// The framework's own type objects are made once, silently, and never freed.
TEST_F(TypeTest, FrameworkTypeObjects) {
  ZolType* made = ZolType::typeNodeOrMake("Test::Inner::Value");
  EXPECT_EQ(made->name(), Name("Value"));
  EXPECT_EQ(made->qualifiedName(), Name("Test::Inner::Value"));
  EXPECT_EQ(ZolType::typeNodeOrMake("Test::Inner::Value"), made);
  EXPECT_TRUE(made->isNondestructing());

  struct Case {
    std::function<ZolType*()> accessor;
    char const* shortName;
  };
  Case const cases[] = {
      {&Zol::PtrInterface::_fwkType, "PtrInterface"},
      {&Zol::Entity::_fwkType, "Entity"},
      {&Zol::String8::_fwkType, "String8"},
      {&Name::_fwkType, "Name"},
      {&Zol::Builtin<Zol::String8>::_fwkType, "Builtin<String8>"},
      {&Zol::Builtin<bool>::_fwkType, "Builtin<bool>"},
      {&Zol::Builtin<unsigned int>::_fwkType, "Builtin<unsigned int>"},
  };
  for (Case const& c : cases) {
    ZolType* t = c.accessor();
    ASSERT_NE(t, nullptr) << c.shortName;
    EXPECT_EQ(t->name(), Name(c.shortName));
    EXPECT_EQ(c.accessor(), t) << c.shortName;
    EXPECT_TRUE(t->isNondestructing()) << c.shortName;
  }

  // Every entity's name, which the registration's copies hand down.
  ZolType* entity = Zol::Entity::_fwkType();
  EXPECT_EQ(queueNames(*entity), std::vector<std::string>{"name"});
  ZolAttr* name = entity->attributeScope().attr("name").ptr();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->id(), 1);
  EXPECT_EQ(name->valueType(), Name::_fwkType());
  EXPECT_EQ(name->declaringType(), entity);
  EXPECT_EQ(entity->attributeById(1), name);

  EXPECT_TRUE(TypeLog::lines().empty());
}

TEST_F(TypeTest, AttributeByIdLooksIntoTheBase) {
  Ptr<ZolType> base = makeType("Base");
  Ptr<ZolType> derived = makeType("Derived", base.ptr());
  ZolAttr* baseName = define(base.ptr(), "name", 1).ptr();
  ZolAttr* baseFive = define(base.ptr(), "five", 5).ptr();
  ZolAttr* ownFive = define(derived.ptr(), "five", 5).ptr();
  ZolAttr* seven = define(derived.ptr(), "seven", 7).ptr();

  EXPECT_EQ(derived->attributeById(7), seven);
  EXPECT_EQ(derived->attributeById(5), ownFive);
  EXPECT_EQ(derived->attributeById(1), baseName);
  EXPECT_EQ(base->attributeById(5), baseFive);
  EXPECT_EQ(base->attributeById(7), nullptr);
  EXPECT_EQ(derived->attributeById(99), nullptr);
}

// A small schema declared the way the registration declares one.
TEST_F(TypeTest, DeclarationLog) {
  ZolType* entity = Zol::Entity::_fwkType();
  ZolType* boolType = Zol::Builtin<bool>::_fwkType();
  Ptr<ZolType> kind = makeType("Kind");
  Ptr<ZolType> nic = makeType("Nic", entity);
  Ptr<ZolType> host = makeType("Host", entity);

  reactor->handleNameSpace("Test");
  reactor->handleType(kind, nullptr);
  kind->sizeIs(4);
  kind->isValueIs(true);
  kind->isEnumTypeIs(true);
  define(kind.ptr(), "first", 0, {0x20001, 0x40200400}, kind.ptr());
  kind->valAttrIs(kind->attributeScope().attr("value").ptr());
  reactor->handleScopeExit();

  reactor->handleType(host, Ptr<ZolType const>(entity));
  host->sizeIs(96);
  host->isEntityIs(true);
  host->hasGenericIfSupportIs(true);
  host->constructorArgNameQEnq("name");
  host->constructorArgTypeQEnq("Zol::Name");
  for (ZolType::AttributeQueue::IteratorConst it(entity->attributeQ()); it.ptr(); it.advance()) {
    Ptr<ZolAttr> copy = it.ptr()->copyFor(host);
    host->attributeQEnq(copy);
    reactor->handleAttr(copy);
    reactor->handleAttrContextExit();
  }
  define(host.ptr(), "isNondestructing", 6, {0x2043, 0x1000000}, boolType);
  ZolAttr& scope = host->attributeScope();
  (void)scope.attrDel("nic");
  Ptr<ZolAttr> key = scope.attr("name");
  Ptr<ZolAttr> n = scope.attrIs("nic", nic, key.ptr(), nullptr, collectionFlags, 259);
  n->keyTypeIs(Name::_fwkType());
  n->elementArgNameQEnq("name");
  n->elementArgTypeQEnq("Zol::Name");
  n->keyAttrNameIs("name");
  n->keyAttrSettingIs(0);
  n->settingsIs(0x22);
  host->attributeQEnq(n);
  reactor->handleAttr(n);
  reactor->handleAttrContextExit();
  reactor->handleScopeExit();
  reactor->handleScopeExit();

  EXPECT_EQ(TypeLog::lines(),
            (Lines{
                "handleNameSpace Test",
                "handleType Kind -",
                "sizeIs Kind 4",
                "isValueIs Kind 1",
                "isEnumTypeIs Kind 1",
                "defNoninstantiatingAttr Kind first 0 Kind - 0x20001 0x40200400 2",
                "valAttrIs Kind -",
                "handleScopeExit",
                "handleType Host Entity",
                "sizeIs Host 96",
                "isEntityIs Host 1",
                "hasGenericIfSupportIs Host 1",
                "constructorArgNameQEnq Host name",
                "constructorArgTypeQEnq Host Zol::Name",
                "copy Host name",
                "attributeQEnq Host name",
                "handleAttr Host name",
                "handleAttrContextExit",
                "defNoninstantiatingAttr Host isNondestructing 6 Builtin<bool> - 0x2043 0x1000000 2",
                "attrDel Host nic",
                "attrIs Host nic 259 Nic name 0x9a20143 0x11000400",
                "keyTypeIs nic Name",
                "elementArgNameQEnq nic name",
                "elementArgTypeQEnq nic Zol::Name",
                "keyAttrNameIs nic name",
                "keyAttrSettingIs nic 0",
                "settingsIs nic 0x22",
                "attributeQEnq Host nic",
                "handleAttr Host nic",
                "handleAttrContextExit",
                "handleScopeExit",
                "handleScopeExit",
            }));
  // The key attribute is the copy of the entity's name that the type now owns.
  EXPECT_EQ(n->keyAttr()->declaringType(), host.ptr());
  EXPECT_EQ(queueNames(*host), (std::vector<std::string>{"name", "isNondestructing", "nic"}));
  EXPECT_EQ(host->typeFlags().word, ZolType::isEntityFlag | ZolType::hasGenericIfSupportFlag);
  EXPECT_EQ(kind->typeFlags().word, ZolType::isValueFlag | ZolType::isEnumTypeFlag);
  EXPECT_EQ(host->constructorArgTypes(), std::vector<Name>{"Zol::Name"});
}

// A generic interface that records how it was asked for.
class TestIf : public Zol::GenericIf {
 public:
  TestIf() noexcept : GenericIf(false) {}
  ZolType const* type() const override { return Zol::PtrInterface::_fwkType(); }
  void const* voidPtrIs(Ptr<ZolType const> const&) const override { return nullptr; }
};

class RecordingType : public ZolType {
 public:
  RecordingType() : ZolType("Recording", nullptr, nullptr, {}) {}
  Ptr<Zol::GenericIf> genericIf_(Zol::PtrInterface* object, bool isConst) const override {
    asked.push_back({object, isConst});
    return Ptr<Zol::GenericIf>::adopt(new TestIf);
  }
  void childAttrLogIs(Ptr<ZolAttr const> const& attr, Ptr<Zol::PtrInterface> const& child,
                      Ptr<Zol::NboAttrLog::Out> const&) const override {
    children.push_back({attr.ptr(), child.ptr()});
  }
  mutable std::vector<std::pair<Zol::PtrInterface*, bool>> asked;
  mutable std::vector<std::pair<ZolAttr const*, Zol::PtrInterface*>> children;
};

// The attribute-log output is only declared so far: a null counted pointer to
// one, which is never destroyed, stands for "no output".
union NoOut {
  NoOut() { new (&out) Ptr<Zol::NboAttrLog::Out>(); }
  ~NoOut() {}
  Ptr<Zol::NboAttrLog::Out> out;
};

class Typed : public Zol::PtrInterface {
 public:
  explicit Typed(ZolType const* type) : type_(type) {}
  ZolType const* fwkType() const override { return type_; }

 private:
  ZolType const* type_;
};

TEST_F(TypeTest, DefaultTypeSpecificOperationsRaiseNamingTheType) {
  Ptr<ZolType> t = makeType("Plain");
  auto in = Ptr<Zol::NboAttrLog::In>();
  std::pair<char const*, std::function<void()>> const calls[] = {
      {"newEntity", [&] { t->newEntity("e", nullptr); }},
      {"newEntity", [&] { t->newEntity(in, {}, 0, nullptr); }},
      {"genericIf", [&] { t->genericIf(static_cast<void const*>(nullptr), false); }},
      {"genericIf", [&] { t->genericIf(static_cast<Zol::GenericIf const*>(nullptr), true); }},
      {"genericIf", [&] { t->genericIf(Zol::String8("x"), false); }},
      {"genericIf_", [&] { t->genericIf_(t.ptr(), false); }},
  };
  for (auto const& [op, call] : calls) {
    try {
      call();
      ADD_FAILURE() << op << " did not raise";
    } catch (Zol::InternalException const& e) {
      EXPECT_EQ(std::string(e.what()), std::string(op) + " not supported by Plain");
    }
  }
}

TEST_F(TypeTest, StaticGenericIfAsksTheObjectsOwnType) {
  auto type = Ptr<RecordingType>::adopt(new RecordingType);
  auto object = Zol::makePtr<Typed>(type.ptr());
  EXPECT_FALSE(ZolType::genericIf(static_cast<Zol::PtrInterface*>(nullptr), false));
  EXPECT_FALSE(ZolType::genericIf(static_cast<Zol::PtrInterface const*>(nullptr)));
  EXPECT_TRUE(ZolType::genericIf(object.ptr(), false));
  EXPECT_TRUE(ZolType::genericIf(static_cast<Zol::PtrInterface const*>(object.ptr())));
  using Asked = std::vector<std::pair<Zol::PtrInterface*, bool>>;
  EXPECT_EQ(type->asked, (Asked{{object.ptr(), false}, {object.ptr(), true}}));
}

TEST_F(TypeTest, ChildAttrLogIsPassesUpToTheTypeThatHandlesIt) {
  auto root = Ptr<RecordingType>::adopt(new RecordingType);
  Ptr<ZolType> mid = makeType("Mid", root.ptr());
  Ptr<ZolType> leaf = makeType("Leaf", mid.ptr());
  Ptr<ZolAttr> attr = define(leaf.ptr(), "child", 300);
  auto child = Zol::makePtr<Typed>(leaf.ptr());
  NoOut none;

  leaf->childAttrLogIs(attr, child, none.out);
  using Children = std::vector<std::pair<ZolAttr const*, Zol::PtrInterface*>>;
  EXPECT_EQ(root->children, (Children{{attr.ptr(), child.ptr()}}));
  // A root that does not handle it: nothing happens.
  makeType("Lone")->childAttrLogIs(attr, child, none.out);
}

TEST_F(TypeTest, GlobalReactorIsOneCountedObject) {
  unsigned refs = Zol::IntrospectionReactor::globalRefs();
  Ptr<Zol::IntrospectionReactor> again = Zol::IntrospectionReactor::global();
  EXPECT_EQ(again, reactor);
  EXPECT_EQ(Zol::IntrospectionReactor::globalRefs(), refs + 1);

  unsigned queries = reactor->queries();
  EXPECT_TRUE(reactor->isActive());
  reactor->activeIs(false);
  EXPECT_FALSE(reactor->isActive());
  reactor->activeIs(true);
  EXPECT_TRUE(reactor->isActive());
  EXPECT_EQ(reactor->queries(), queries + 3);
}

} // namespace
