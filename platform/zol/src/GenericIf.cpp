#include "FrameworkAttrs.h"

#include <Zol/GenericIf>

#include <typeinfo>
#include <utility>

namespace Zol {

namespace {

using detail::FrameworkAttr;
using detail::frameworkAttrName;
using detail::frameworkAttrs;

// The first flag word of an owner back-pointer's descriptor.
constexpr std::uint32_t ownerFlags = 0x8200149;

// The short name of the interface's type, for error texts. The text lives as
// long as the type object, that is until the process ends.
char const* typeText(GenericIf const& g) {
  ZolType const* t = g.type();
  return t ? t->entityName().charPtr() : "GenericIf";
}

// A new interface holding its own copy of v.
template <class T>
Ptr<GenericIf> wrap(ZolType const* type, T const& v, bool isConst) {
  return type->genericIf(&v, isConst);
}

// The attribute that the collection owning `e` keys its members by, as its
// descriptor names it; empty for an entity that no collection holds.
Name keyAttrNameOf(Entity const& e) {
  Entity const* owner = e.parentRaw();
  if (!owner) return Name();
  ZolAttr const* collection = owner->fwkType()->attributeById(e.parentAttrId());
  return collection ? collection->keyAttrName() : Name();
}

} // namespace

// --- GenericIf ---

GenericIf::GenericIf(bool isConst) noexcept : isConst_(isConst) {}
GenericIf::~GenericIf() = default;

ZolType const* GenericIf::fwkType() const {
  static ZolType* const type = ZolType::typeNodeOrMake("Zol::GenericIf");
  return type;
}

void GenericIf::onAttribute(AttributeId id) {
  Ptr<GenericIf const> none;
  onAttribute(id, none);
}

// An observer added by an observer is first called for the next event. The
// delivery holds the interface, so an observer may drop its last reference: the
// ones after it still run, and the interface goes when the delivery ends.
// O(observers); copies each observer before the call.
void GenericIf::onAttribute(AttributeId id, Ptr<GenericIf const>& key) {
  if (observers_.empty()) return;
  Ptr<GenericIf> const hold(this);
  for (std::size_t i = 0, n = observers_.size(); i < n; ++i) {
    Observer observer = observers_[i];  // the vector may grow while it runs
    observer(*this, id, key.ptr());
  }
}

void GenericIf::observerIs(Observer observer) { observers_.push_back(std::move(observer)); }

ActivitySm* GenericIf::zolFwkActivity() { return ActivitySm::global(); }

ActivitySm* GenericIf::actsm() {
  ActivitySm::log().emplace_back("actsm");
  return ActivitySm::global();
}

String8 GenericIf::attributeString(AttributeId) const { return String8(); }

AttributeId GenericIf::attributeId(String8 name) const {
  throwUnknownAttrException(name.charPtr());
}

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const&, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  throwUnknownAttrException(typeText(*this));
}

String8 GenericIf::strRep() const { return String8(typeText(*this)); }

void GenericIf::zolDoZombieReactors(bool zombie) {
  if (zombie != zolMarkedForDeletion()) zolMarkedForDeletionIs(zombie);
}

GenericIf::AttributeIteratorConst GenericIf::attributeIteratorConst(AttributeId) const {
  throwUnknownAttrException(typeText(*this));
}
GenericIf::AttributeIteratorConst GenericIf::attributeIteratorKeyConst(
    AttributeId, Ptr<GenericIf const> const&) const {
  throwUnknownAttrException(typeText(*this));
}
Ptr<GenericIf> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const&) {
  throwUnknownAttrException(typeText(*this));
}
Ptr<GenericIf const> GenericIf::attributeIterator_iterObj(AttributeIteratorConst const&) const {
  throwUnknownAttrException(typeText(*this));
}
GenericIf::IteratorHandle GenericIf::attributeIterator_iterInc(
    AttributeIteratorConst const&) const {
  throwUnknownAttrException(typeText(*this));
}
Ptr<GenericIf const> GenericIf::attributeIterator_iterKey(AttributeIteratorConst const&) const {
  throwUnknownAttrException(typeText(*this));
}
GenericIf::IteratorHandle GenericIf::attributeIterator_iterClone(
    AttributeIteratorConst const&) const {
  throwUnknownAttrException(typeText(*this));
}
bool GenericIf::attributeIterator_nonNull(AttributeIteratorConst const&) const {
  throwUnknownAttrException(typeText(*this));
}
GenericIf::IteratorHandle GenericIf::attributeIterator_iterDel(
    AttributeIteratorConst const&) const {
  throwUnknownAttrException(typeText(*this));
}

GenericIf::AttributeIterator GenericIf::attributeIterator(AttributeId id) {
  return AttributeIterator{attributeIteratorConst(id)};
}

GenericIf::AttributeIterator GenericIf::attributeIteratorKey(AttributeId id,
                                                             Ptr<GenericIf const> const& key) {
  return AttributeIterator{attributeIteratorKeyConst(id, key)};
}

Ptr<GenericIf> GenericIf::clone() {
  throwInternalException(format("clone not supported by %s", typeText(*this)));
}

Ptr<GenericIf> GenericIf::clone() const { return const_cast<GenericIf*>(this)->clone(); }

// --- Raising functions ---

GenericIf::TypeException::~TypeException() = default;
GenericIf::ConstException::~ConstException() = default;
GenericIf::BadIndexAttrException::~BadIndexAttrException() = default;
GenericIf::UnknownArgException::~UnknownArgException() = default;
GenericIf::UnknownAttrException::~UnknownAttrException() = default;
GenericIf::OpNotSupportedException::~OpNotSupportedException() = default;

namespace {
String8 textOf(char const* text) { return String8(text ? text : ""); }
} // namespace

void GenericIf::throwTypeException(char const* text) { throw TypeException(textOf(text)); }
void GenericIf::throwConstException(char const* text) { throw ConstException(textOf(text)); }
void GenericIf::throwBadIndexAttrException(char const* text) {
  throw BadIndexAttrException(textOf(text));
}
void GenericIf::throwOpNotSupportedException(char const* text, AttributeOp::OpId op, bool flag) {
  throw OpNotSupportedException(textOf(text), op, flag);
}
void GenericIf::throwUnknownArgException(char const* text) {
  throw UnknownArgException(textOf(text));
}
void GenericIf::throwUnknownAttrException(char const* text) {
  throw UnknownAttrException(textOf(text));
}

// --- Argument lists ---

GenericIf::List::~List() = default;
ZolType const* GenericIf::List::fwkType() const { return _fwkType(); }

ZolType* GenericIf::List::_fwkType() {
  static ZolType* const type = ZolType::typeNodeOrMake("Zol::GenericIf::List");
  return type;
}

GenericIf::List_::List_() noexcept : GenericIf(false) {}
GenericIf::List_::~List_() = default;

Ptr<GenericIf::List_> GenericIf::List_::make(std::vector<Ptr<GenericIf>> entries) {
  auto list = Ptr<List_>::adopt(new List_);
  list->list_ = makePtr<List>();
  auto& held = list->list_->entries();
  held.reserve(entries.size());
  for (Ptr<GenericIf>& e : entries) held.push_back({std::move(e)});
  return list;
}

ZolType const* GenericIf::List_::type() const { return List::_fwkType(); }

void const* GenericIf::List_::voidPtrIs(Ptr<ZolType const> const& t) const {
  if (t.ptr() != List::_fwkType()) throwTypeException("Zol::GenericIf::List_");
  return list_.ptr();
}

// --- GenericIfEntity ---

GenericIfEntity::~GenericIfEntity() = default;

// The notifier of an entity interface is always an entity (or null).
Entity* GenericIfEntity::entity() const noexcept {
  return static_cast<Entity*>(const_cast<PtrInterface*>(notifier()));
}

String8 GenericIfEntity::attributeString(AttributeId id) const {
  Entity const* e = entity();
  if (!e) throwTypeException(typeText(*this));
  return e->attributeString(id);
}

AttributeId GenericIfEntity::attributeId(String8 name) const {
  Name const n(name);
  if (Ptr<ZolAttr> a = type()->attributeScope().attr(n)) return a->id();
  for (FrameworkAttr const& a : frameworkAttrs)
    if (n == a.name) return a.id;
  return GenericIf::attributeId(std::move(name));
}

// Check order: const, entity, id, index, code. Reads allocate the value interface.
Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op,
                                            Ptr<GenericIf const> const& index,
                                            Ptr<GenericIf> const& value) {
  if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
  Entity* e = entity();
  if (!e) throwTypeException(typeText(*this));
  char const* name = frameworkAttrName(op.id);
  ZolAttr const* owner = nullptr;  // the descriptor of an owner back-pointer
  if (!name) {
    owner = type()->attributeById(op.id);
    if (!owner || owner->flags().first != ownerFlags) throwUnknownAttrException(typeText(*this));
    name = owner->name().charPtr();
  }
  if (index) throwBadIndexAttrException(name);

  bool const read = op.op == AttributeOp::read;
  switch (op.id) {
    case 0:  // the member's key, through this interface when it is an attribute of its own
      if (read) {
        Name const key = keyAttrNameOf(*e);
        if (!key.empty() && !(key == "name"))
          if (Ptr<ZolAttr> a = type()->attributeScope().attr(key); a && a->id() != 0)
            return attributeOp({a->id(), AttributeOp::read}, nullptr, nullptr);
        return wrap(Name::_fwkType(), e->name(), isConst());
      }
      break;
    case 1:
      if (read) return wrap(Name::_fwkType(), e->name(), isConst());
      break;
    case 6:
      if (read) return wrap(Builtin<bool>::_fwkType(), e->isNondestructing(), isConst());
      if (op.op == AttributeOp::write) {
        if (!value) throwTypeException(name);
        auto const* b = static_cast<bool const*>(value->voidPtrIs(Builtin<bool>::_fwkType()));
        if (!b) throwTypeException(name);
        e->isNondestructingIs(*b);
        return nullptr;
      }
      break;
    case 154:
      if (read) return wrap(Builtin<bool>::_fwkType(), true, isConst());
      break;
    default:  // an owner back-pointer: what the entity's typed getter gives, not its parent
      if (read && owner->entityReader())
        return ZolType::genericIf(owner->entityReader()(*e), isConst());
      break;
  }
  throwOpNotSupportedException(name, op.op, false);
}

String8 GenericIfEntity::strRep() const {
  Entity const* e = entity();
  return valueToStrepOfRawPtr(e, e ? typeid(*e) : typeid(Entity));
}

// The base holds no collection, so it never made an iterator object: a record
// without one answers as an iterator at the end, any other is not its own.
namespace {
void checkNoIterator(GenericIf const& g, GenericIf::AttributeIteratorConst const& it) {
  if (it.iterObj) GenericIf::throwUnknownAttrException(typeText(g));
}
} // namespace

GenericIf::AttributeIteratorConst GenericIfEntity::attributeIteratorKeyConst(
    AttributeId, Ptr<GenericIf const> const&) const {
  throwUnknownAttrException(typeText(*this));
}
Ptr<GenericIf> GenericIfEntity::attributeIterator_iterObj(AttributeIteratorConst const& it) {
  checkNoIterator(*this, it);
  return nullptr;
}
Ptr<GenericIf const> GenericIfEntity::attributeIterator_iterObj(
    AttributeIteratorConst const& it) const {
  checkNoIterator(*this, it);
  return nullptr;
}
GenericIf::IteratorHandle GenericIfEntity::attributeIterator_iterInc(
    AttributeIteratorConst const& it) const {
  checkNoIterator(*this, it);
  return nullptr;
}
Ptr<GenericIf const> GenericIfEntity::attributeIterator_iterKey(
    AttributeIteratorConst const& it) const {
  checkNoIterator(*this, it);
  return nullptr;
}
GenericIf::IteratorHandle GenericIfEntity::attributeIterator_iterClone(
    AttributeIteratorConst const& it) const {
  checkNoIterator(*this, it);
  return nullptr;
}
bool GenericIfEntity::attributeIterator_nonNull(AttributeIteratorConst const& it) const {
  checkNoIterator(*this, it);
  return false;
}
GenericIf::IteratorHandle GenericIfEntity::attributeIterator_iterDel(
    AttributeIteratorConst const& it) const {
  checkNoIterator(*this, it);
  return nullptr;
}

// --- Text forms ---

String8 valueToStrep(String8 const& s) { return quoted(s.view()); }
String8 valueToStrep(bool b) { return String8(b ? "true" : "false"); }
String8 valueToStrep(unsigned int n) { return format("%u", n); }

} // namespace Zol
