/*
 * Keeps run-time descriptions of types and their attributes, finds them by qualified name, and
 * records declarations as lines of text. Declarations arrive through the mutators of ZolType and
 * ZolAttr or through the reactor's handlers, and both report to logLine, which drops the line
 * while a Quiet guard lives on the calling thread. An attribute queued on a type lands in two
 * places: a list in declaration order and a scope sorted by name for lookup. The quiet depth
 * belongs to a thread, whereas the log and the registry are shared by the whole process. Type
 * objects of the framework itself are created on the first call of their _fwkType.
 */
#include <Zol/Exception>
#include <Zol/GenericIf>
#include <Zol/Type>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string_view>

namespace Zol {

namespace {

// While non-zero, declarations stay out of the log: the framework's own type
// objects are built with the same mutators a schema uses, and the log is to
// show only what the schema declares.
thread_local unsigned quietDepth = 0;

// A depth and not a flag, because guards nest: Entity::_fwkType holds one while typeNodeOrMake
// takes another, so the depth goes 1, 2, 1 and logging stays off until the outer guard ends. A
// copied guard would lower the depth without having raised it, hence no copying.
class Quiet {
 public:
  Quiet() noexcept { ++quietDepth; }
  ~Quiet() { --quietDepth; }
  Quiet(Quiet const&) = delete;
  Quiet& operator=(Quiet const&) = delete;
};

// A null type is written as "-", so that an absent one still fills its field in the log line.
std::string_view nameOf(ZolType const* t) { return t ? t->entityName().view() : "-"; }
std::string_view nameOf(ZolAttr const* a) { return a ? a->name().view() : "-"; }
std::string dec(long long n) { return std::to_string(n); }
std::string hex(std::uint32_t n) { return format("0x%x", n).str(); }

// One line of the declaration log: the parts separated by single spaces.
void logLine(std::initializer_list<std::string_view> parts) {
  if (quietDepth) return;
  std::string line;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) line += ' ';
    line += p;
    first = false;
  }
  TypeLog::add(std::move(line));
}

std::vector<std::string>& logLines() {
  static auto* lines = new std::vector<std::string>;  // never freed: types log until exit
  return *lines;
}

// Type objects by qualified name. Counted, so a registered object never dangles.
std::map<Name, Ptr<ZolType>>& registry() {
  static auto* r = new std::map<Name, Ptr<ZolType>>;  // never freed, like the type objects
  return *r;
}

// The first scope member whose name is not less than `name`. O(log n).
template <class Members>
auto lowerBound(Members& members, Name const& name) {
  // The binary search relies on the members being sorted by Name's operator<. enterScope keeps
  // that order by inserting at the position found here.
  return std::lower_bound(members.begin(), members.end(), name,
                          [](Ptr<ZolAttr> const& a, Name const& n) { return a->name() < n; });
}

// Enters `a` in a scope, in place of a member of the same name. O(n) moves at worst.
void enterScope(std::vector<Ptr<ZolAttr>>& members, Ptr<ZolAttr> const& a) {
  // If the name is already present, the lower bound is exactly that member, so one comparison is
  // enough to choose between replacing and inserting.
  auto it = lowerBound(members, a->name());
  if (it != members.end() && (*it)->name() == a->name())
    *it = a;
  else
    members.insert(it, a);
}

// The part of a qualified name after its last "::".
Name shortNameOf(Name const& qualifiedName) {
  std::string_view q = qualifiedName.view();
  // For "Zol::PtrInterface" the separator is found at 3 and the text from 5 on, "PtrInterface", is
  // returned. A name without a separator comes back whole.
  std::size_t at = q.rfind("::");
  return at == std::string_view::npos ? qualifiedName : Name(q.substr(at + 2));
}

// Logs "<op> <type> <0|1>" and sets or clears the flag bit.
void flagIs(char const* op, ZolType const& type, std::uint32_t& word, std::uint32_t bit,
            bool on) {
  // The line is written even when the bit already has the requested value, so the log shows calls
  // and not changes.
  logLine({op, type.entityName().view(), on ? "1" : "0"});
  word = on ? (word | bit) : (word & ~bit);
}

// What the framework's type object answers to a type-specific operation.
[[noreturn]] void notSupported(char const* op, ZolType const& type) {
  // Because this throws and is marked noreturn, the functions that call it need no return value of
  // their own.
  throwInternalException(format("%s not supported by %s", op, type.entityName().charPtr()));
}

struct Switches {
  bool inactive = false;
  unsigned activeAt = 0;  // 0: no such switch
};

Switches readSwitches() {
  Switches s;
  char const* inactive = std::getenv("ZOL_INTROSPECTION_INACTIVE");
  // Exactly "1" sets the switch; an unset variable or other text such as "true" leaves it off.
  s.inactive = inactive && std::string_view(inactive) == "1";
  if (char const* at = std::getenv("ZOL_INTROSPECTION_ACTIVE_AT")) {
    char* end = nullptr;
    unsigned long k = std::strtoul(at, &end, 10);
    // strtoul itself accepts leading blanks and a sign, so the first character must be a digit,
    // and the end test refuses trailing text. "12" gives 12, while "-1", "12x" and an empty value
    // leave activeAt at 0, which means no switch.
    if (*at >= '0' && *at <= '9' && *end == '\0' && k <= 0xffffffffu) s.activeAt = unsigned(k);
  }
  return s;
}

Switches const& switches() {
  static Switches const s = readSwitches();
  return s;
}

// The switches count as they were when libzol loaded.
[[maybe_unused]] bool const switchesRead = (switches(), true);

// Counts calls of IntrospectionReactor::global(), not references still held: it goes up on each
// call and does not come down when a Ptr is dropped.
unsigned globalCalls = 0;

} // namespace

// --- TypeLog ---

std::vector<std::string> const& TypeLog::lines() { return logLines(); }
// lines() hands out this same vector by reference, so a caller still holding that reference sees
// the log become empty.
void TypeLog::clear() { logLines().clear(); }
void TypeLog::add(std::string line) { logLines().push_back(std::move(line)); }

// --- ZolAttr ---

ZolAttr::ZolAttr(ZolType* declaringType, Name name, AttributeId id) noexcept
    : declaringType_(declaringType), name_(std::move(name)), id_(id) {}

ZolAttr::~ZolAttr() = default;

Ptr<ZolAttr> ZolAttr::attr(Name const& name) const {
  auto it = lowerBound(members_, name);
  // The lower bound may be the next larger name, so equality is checked too: with members a and c,
  // a search for b stops at c and gives null.
  return it != members_.end() && (*it)->name() == name ? *it : nullptr;
}

// Removes the attribute from this scope's members and nothing else; a type's own attribute list,
// filled by attributeQEnq, still holds it. The call is logged even when no such name exists.
Ptr<ZolAttr> ZolAttr::attrDel(Name const& name) {
  logLine({"attrDel", nameOf(declaringType_), name.view()});
  auto it = lowerBound(members_, name);
  if (it == members_.end() || (*it)->name() != name) return nullptr;
  // The reference is moved out before the erase, so the attribute outlives its slot and can be
  // returned.
  Ptr<ZolAttr> gone = std::move(*it);
  members_.erase(it);
  return gone;
}

// `other`, the second attribute of the declaration, is always null and not kept.
Ptr<ZolAttr> ZolAttr::attrIs(Name const& name, Ptr<ZolType> const& type, ZolAttr* keyAttr,
                             ZolAttr*, AttrFlags const& flags, AttributeId id) {
  logLine({"attrIs", nameOf(declaringType_), name.view(), dec(id), nameOf(type.ptr()),
           nameOf(keyAttr), hex(flags.first), hex(flags.second)});
  // The key type starts as null and can be set afterwards with keyTypeIs. The result is entered in
  // this scope alone; the declaring type's list, which attributeById searches, is not touched.
  Ptr<ZolAttr> a = make(declaringType_, name, id, type.ptr(), nullptr, flags, {});
  a->instantiating_ = true;
  a->keyAttr_ = keyAttr;
  enterScope(members_, a);
  return a;
}

// Copies the declaration for another declaring type, with name and id unchanged. The source's
// members are not carried over, and the copy is not entered in the derived type here. A field
// added to ZolAttr must be added to this list as well, or copies will lack its value.
Ptr<ZolAttr> ZolAttr::copyFor(Ptr<ZolType> const& derived) const {
  logLine({"copy", nameOf(derived.ptr()), name_.view()});
  auto c = Ptr<ZolAttr>::adopt(new ZolAttr(derived.ptr(), name_, id_));
  c->valueType_ = valueType_;
  c->keyType_ = keyType_;
  c->keyAttr_ = keyAttr_;
  c->flags_ = flags_;
  c->introspection_ = introspection_;
  c->instantiating_ = instantiating_;
  c->elementArgNames_ = elementArgNames_;
  c->elementArgTypes_ = elementArgTypes_;
  c->keyAttrName_ = keyAttrName_;
  c->keyAttrSetting_ = keyAttrSetting_;
  c->settings_ = settings_;
  c->entityReader_ = entityReader_;
  return c;
}

void ZolAttr::keyTypeIs(ZolType* keyType) {
  logLine({"keyTypeIs", name_.view(), nameOf(keyType)});
  keyType_ = keyType;
}

void ZolAttr::elementArgNameQEnq(Name name) {
  logLine({"elementArgNameQEnq", name_.view(), name.view()});
  elementArgNames_.push_back(std::move(name));
}

// Argument names and types go to separate lists, so nothing but the order of calls relates an
// entry here to one in elementArgNames_.
void ZolAttr::elementArgTypeQEnq(Name typeString) {
  logLine({"elementArgTypeQEnq", name_.view(), typeString.view()});
  elementArgTypes_.push_back(std::move(typeString));
}

void ZolAttr::keyAttrNameIs(Name name) {
  logLine({"keyAttrNameIs", name_.view(), name.view()});
  keyAttrName_ = std::move(name);
}

void ZolAttr::keyAttrSettingIs(unsigned setting) {
  logLine({"keyAttrSettingIs", name_.view(), dec(setting)});
  keyAttrSetting_ = setting;
}

void ZolAttr::settingsIs(unsigned settings) {
  logLine({"settingsIs", name_.view(), hex(settings)});
  settings_ = settings;
}

// A type's scope is itself a ZolAttr, named after its owner and with id 0. ZolType's constructor
// calls this from its initialiser list, where the owner's name can already be read because the
// Entity base is constructed first.
Ptr<ZolAttr> ZolAttr::makeScope(ZolType* owner) {
  return Ptr<ZolAttr>::adopt(new ZolAttr(owner, owner ? owner->entityName() : Name(), 0));
}

// Builds the attribute without logging it or entering it anywhere; callers do both where they want
// it.
Ptr<ZolAttr> ZolAttr::make(ZolType* declaringType, Name name, AttributeId id, ZolType* valueType,
                           ZolType* keyType, AttrFlags flags,
                           ZolAttrIntrospectionFlags introspection) {
  auto a = Ptr<ZolAttr>::adopt(new ZolAttr(declaringType, std::move(name), id));
  a->valueType_ = valueType;
  a->keyType_ = keyType;
  a->flags_ = flags;
  a->introspection_ = introspection;
  return a;
}

// --- ZolType ---

ZolType::ZolType(Name shortName, ZolType*, ZolType* base, ZolTypeFlags const& flags)
    : Entity(std::move(shortName)), base_(base), flags_(flags), scope_(ZolAttr::makeScope(this)) {}

ZolType::~ZolType() = default;

Ptr<Entity> ZolType::newEntity(Name const&, Dir*) const { notSupported("newEntity", *this); }
Ptr<Entity> ZolType::newEntity(Ptr<NboAttrLog::In> const&, Zol_BitSet, unsigned,
                               PtrInterface*) const {
  notSupported("newEntity", *this);
}

void ZolType::childAttrLogIs(Ptr<ZolAttr const> const& attr, Ptr<PtrInterface> const& child,
                             Ptr<NboAttrLog::Out> const& out) const {
  // Passes the call up the chain of bases. A type without a base ignores it silently, unlike the
  // operations above, which throw.
  if (base_) base_->childAttrLogIs(attr, child, out);
}

Ptr<GenericIf> ZolType::genericIf(void const*, bool) const { notSupported("genericIf", *this); }
Ptr<GenericIf> ZolType::genericIf(GenericIf const*, bool) const {
  notSupported("genericIf", *this);
}
Ptr<GenericIf> ZolType::genericIf(String8 const&, bool) const {
  notSupported("genericIf", *this);
}
Ptr<GenericIf> ZolType::genericIf_(PtrInterface*, bool) const {
  notSupported("genericIf_", *this);
}

void ZolType::sizeIs(unsigned size) {
  logLine({"sizeIs", entityName().view(), dec(size)});
  size_ = size;
}

void ZolType::isEntityIs(bool b) { flagIs("isEntityIs", *this, flags_.word, isEntityFlag, b); }
void ZolType::isValueIs(bool b) { flagIs("isValueIs", *this, flags_.word, isValueFlag, b); }
void ZolType::isEnumTypeIs(bool b) {
  flagIs("isEnumTypeIs", *this, flags_.word, isEnumTypeFlag, b);
}
void ZolType::hasGenericIfSupportIs(bool b) {
  flagIs("hasGenericIfSupportIs", *this, flags_.word, hasGenericIfSupportFlag, b);
}

void ZolType::constructorArgNameQEnq(Name name) {
  logLine({"constructorArgNameQEnq", entityName().view(), name.view()});
  ctorArgNames_.push_back(std::move(name));
}

void ZolType::constructorArgTypeQEnq(Name typeString) {
  logLine({"constructorArgTypeQEnq", entityName().view(), typeString.view()});
  ctorArgTypes_.push_back(std::move(typeString));
}

// O(n) for the queue (the search for the name), O(n) moves at worst for the scope.
void ZolType::attributeQEnq(Ptr<ZolAttr> const& attr) {
  ZOL_ASSERT(attr);
  logLine({"attributeQEnq", entityName().view(), attr->name().view()});
  // A redeclared name takes over the old position, so the list holds a name once and keeps
  // declaration order: a, b followed by a new a gives new a, b. The scope gets the same
  // replacement, which keeps the two in step.
  auto& q = attributes_.items();
  auto same = std::find_if(q.begin(), q.end(),
                           [&](Ptr<ZolAttr> const& a) { return a->name() == attr->name(); });
  if (same != q.end())
    *same = attr;
  else
    q.push_back(attr);
  enterScope(scope_->members_, attr);
}

void ZolType::valAttrIs(ZolAttr* attr) const {
  logLine({"valAttrIs", entityName().view(), nameOf(attr)});
  valAttr_ = attr;
}

void ZolType::derivedTypeQEnq(Ptr<ZolType> const& derived) {
  ZOL_ASSERT(derived);
  logLine({"derivedTypeQEnq", entityName().view(), derived->entityName().view()});
  // There is no search for an earlier entry here, so a type queued twice is listed twice.
  derived_.push_back(derived);
}

// O(attributes of this type and its bases).
ZolAttr* ZolType::attributeById(AttributeId id) const noexcept {
  // The walk starts at this type and moves towards the bases, so an attribute declared here hides
  // a base attribute with the same id. The returned pointer carries no reference; it stays valid
  // while something else, such as the type's list, holds the attribute.
  for (ZolType const* t = this; t; t = t->base_)
    for (Ptr<ZolAttr> const& a : t->attributes_.items())
      if (a->id() == id) return a.ptr();
  return nullptr;
}

void ZolType::typeNodeIs(ZolType const* type, Name const& qualifiedName) {
  ZOL_ASSERT(type);
  logLine({"typeNodeIs", qualifiedName.view()});
  // Type objects are never made const; the registry hands them out to be declared on.
  auto* t = const_cast<ZolType*>(type);
  t->qualifiedName_ = qualifiedName;
  // A type already registered under this name is replaced and the registry's reference to it is
  // dropped. A type registered under two names is found by both, but its qualifiedName_ is the
  // later one.
  registry()[qualifiedName] = t;
}

// A plain lookup that creates nothing: an unknown name gives null.
ZolType* ZolType::typeNode(Name const& qualifiedName) {
  auto& r = registry();
  auto it = r.find(qualifiedName);
  return it == r.end() ? nullptr : it->second.ptr();
}

// The function passed on runs only if the name is not yet registered. The type it makes has no
// base and empty flags.
ZolType* ZolType::typeNodeOrMake(Name const& qualifiedName) {
  return typeNodeOrMake(qualifiedName, [&] {
    return new ZolType(shortNameOf(qualifiedName), nullptr, nullptr, {});
  });
}

ZolType* ZolType::typeNodeOrMake(Name const& qualifiedName, std::function<ZolType*()> make) {
  if (ZolType* t = typeNode(qualifiedName)) return t;
  // Taken after the lookup has failed, the guard covers both make() and the registration below, so
  // neither leaves a line in the log.
  Quiet quiet;
  ZolType* t = make();  // the creation reference is never released
  t->isNondestructingIs(true);
  typeNodeIs(t, qualifiedName);
  return t;
}

// The wrapping is left to the object's own type object, through genericIf_. Where that type has
// just ZolType's version, the call ends in an exception and not in null.
Ptr<GenericIf> ZolType::genericIf(PtrInterface* object, bool isConst) {
  if (!object) return nullptr;
  return object->fwkType()->genericIf_(object, isConst);
}

Ptr<GenericIf const> ZolType::genericIf(PtrInterface const* object) {
  // The const removed by the cast is carried on by the true argument and by the const in the
  // returned pointer type.
  return genericIf(const_cast<PtrInterface*>(object), true);
}

// --- IntrospectionReactor ---

IntrospectionReactor::IntrospectionReactor()
    : active_(!switches().inactive && switches().activeAt == 0),
      activeAt_(switches().activeAt) {}

IntrospectionReactor::~IntrospectionReactor() = default;

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  ++globalCalls;
  static IntrospectionReactor* const reactor = new IntrospectionReactor;  // never released
  return Ptr<IntrospectionReactor>(reactor);
}

unsigned IntrospectionReactor::globalRefs() noexcept { return globalCalls; }

// Asking changes the answer: with activeAt_ of 3, the first two calls return false and the third
// and later ones true. In that mode active_ is not consulted, so the start-at switch wins over the
// inactive one.
bool IntrospectionReactor::isActive() const {
  ++queries_;
  return activeAt_ ? queries_ >= activeAt_ : active_;
}

// An explicit setting overrides the environment's switches.
void IntrospectionReactor::activeIs(bool active) {
  active_ = active;
  // Without this reset isActive would go on counting queries and ignore the value just set.
  activeAt_ = 0;
}

void IntrospectionReactor::handleNameSpace(char const* ns) {
  logLine({"handleNameSpace", ns ? ns : "-"});
}

// Records the pair and does nothing more: the type is neither registered nor linked to its base
// here.
void IntrospectionReactor::handleType(Ptr<ZolType const> const& type,
                                      Ptr<ZolType const> const& base) {
  logLine({"handleType", nameOf(type.ptr()), nameOf(base.ptr())});
}

Ptr<ZolAttr> IntrospectionReactor::defNoninstantiatingAttr(
    Ptr<ZolType> const& type, Name name, Ptr<ZolType> const& valueType,
    Ptr<ZolType> const& keyType, ZolAttr::AttrFlags const& flags,
    ZolAttr::ZolAttrIntrospectionFlags introspection, AttributeId id) {
  ZOL_ASSERT(type);
  // Logged before the attribute is made, because name is moved into make and cannot be relied on
  // afterwards.
  logLine({"defNoninstantiatingAttr", nameOf(type.ptr()), name.view(), dec(id),
           nameOf(valueType.ptr()), nameOf(keyType.ptr()), hex(flags.first), hex(flags.second),
           dec(introspection.word)});
  Ptr<ZolAttr> a = ZolAttr::make(type.ptr(), std::move(name), id, valueType.ptr(), keyType.ptr(),
                                 flags, introspection);
  Quiet quiet;  // part of this one declaration: no line of its own
  type->attributeQEnq(a);
  return a;
}

void IntrospectionReactor::handleAttr(Ptr<ZolAttr> const& attr) {
  // A null attribute is accepted and gives "-" for both the type and the attribute.
  logLine({"handleAttr", nameOf(attr ? attr->declaringType() : nullptr), nameOf(attr.ptr())});
}

void IntrospectionReactor::handleAttrContextExit() { logLine({"handleAttrContextExit"}); }
void IntrospectionReactor::handleScopeExit() { logLine({"handleScopeExit"}); }

// --- The framework's own type objects ---

ZolType* PtrInterface::_fwkType() {
  static ZolType* const type = ZolType::typeNodeOrMake("Zol::PtrInterface");
  return type;
}

ZolType* Entity::_fwkType() {
  // The initialiser calls Name::_fwkType, which therefore must not come back here: re-entering the
  // initialisation of a local static is undefined.
  static ZolType* const type = [] {
    // typeNodeOrMake's own guard ends when it returns, so without this one the attributeQEnq below
    // would be logged.
    Quiet quiet;
    ZolType* t = ZolType::typeNodeOrMake("Zol::Entity");
    // Every entity's name, with the flags of a name attribute; the types derived
    // directly from Entity get it as a copy when they are declared.
    t->attributeQEnq(ZolAttr::make(t, "name", 1, Name::_fwkType(), nullptr, {0x220001, 0x400},
                                   {0}));
    return t;
  }();
  return type;
}

ZolType* String8::_fwkType() {
  static ZolType* const type = ZolType::typeNodeOrMake("Zol::String8");
  return type;
}

ZolType* Name::_fwkType() {
  static ZolType* const type = ValueType<Name>::node("Zol::Name", "Name");
  return type;
}

ZolType* Builtin<String8>::_fwkType() {
  static ZolType* const type =
      ValueType<String8>::node("Zol::Builtin<Zol::String8>", "Builtin<String8>");
  return type;
}

ZolType* Builtin<bool>::_fwkType() {
  static ZolType* const type = ValueType<bool>::node("Zol::Builtin<bool>", "Builtin<bool>");
  return type;
}

ZolType* Builtin<unsigned int>::_fwkType() {
  static ZolType* const type =
      ValueType<unsigned int>::node("Zol::Builtin<unsigned int>", "Builtin<unsigned int>");
  return type;
}

// The pointer is ignored, so null is as good as another value.
void forcePointerAccessH(void const*) {}

Dir::~Dir() = default;
Dir::Entry::~Entry() = default;

Ptr<Dir::Entry> Dir::entry(Name const& name) const {
  // find is used because operator[] would add an empty entry for an unknown name.
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second;
}

Ptr<Dir::Entry> Dir::entryIs(Name const& name, Ptr<Entity> const& entity) {
  auto e = makePtr<Entry>(name, entity);
  // old keeps the replaced entry alive until the function ends, so if its release destroys it,
  // that happens once the map already holds the new entry.
  Ptr<Entry> old = std::exchange(entries_[name], e);
  return e;
}

Ptr<Dir::Entry> Dir::entryDel(Name const& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  // Moved out before the erase, so the caller receives the entry although its slot is gone.
  Ptr<Entry> e = std::move(it->second);
  entries_.erase(it);
  return e;
}

} // namespace Zol
