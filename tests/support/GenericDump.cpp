#include "support/GenericDump.h"

#include <Zol/GenericIf>
#include <Zol/Type>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace testsupport {
namespace {

using Zol::AttributeId;
using Zol::GenericIf;
using Zol::Ptr;

Zol::Entity* entityOf(GenericIf const* g) {
  auto const* e = dynamic_cast<Zol::GenericIfEntity const*>(g);
  return e ? e->entity() : nullptr;
}

std::string typeName(GenericIf const& g) { return g.type()->qualifiedName().str(); }

Zol::Entity const* topOf(Zol::Entity const* e) {
  while (e->parentRaw()) e = e->parentRaw();
  return e;
}

class Dumper {
 public:
  explicit Dumper(Zol::Entity& root) : root_(root) {}

  std::string run() {
    entity(root_, 0);
    // The orphans that the tree (or an orphan dumped before) refers to, each
    // once, by full name; dumping one may find more.
    std::set<std::string> done;
    while (!outside_.empty()) {
      auto const next = outside_.begin();
      std::pair<std::string, Zol::Entity*> const at = *next;
      outside_.erase(next);
      if (!done.insert(at.first).second) continue;
      out_ << "outside ";
      entity(*at.second, 0);
    }
    return out_.str();
  }

 private:
  std::string pad(int depth) const { return std::string(2 * std::size_t(depth), ' '); }

  // Its type and full name, then its attributes.
  void entity(Zol::Entity& e, int depth) {
    Ptr<GenericIf> g = Zol::ZolType::genericIf(&e, true);
    out_ << typeName(*g) << " " << e.fullName() << "\n";
    attributes(*g, depth + 1);
  }

  // A value in its text form; an entity as its type and full name (an entity
  // outside the dumped tree is remembered, to be dumped after it).
  std::string text(GenericIf const* value) {
    if (!value) return "null";
    Zol::Entity* e = entityOf(value);
    if (!e) return value->strRep().str();
    std::string const name = e->fullName().str();
    if (topOf(e) != &root_) outside_.emplace(name, e);
    return "-> " + typeName(*value) + " " + name;
  }

  void attributes(GenericIf& g, int depth) {
    std::string const p = pad(depth);
    for (Ptr<Zol::ZolAttr> const& attr : g.type()->attributeQ().items()) {
      if (attr->id() < Zol::firstTypeAttributeId) continue;  // the framework's own attributes
      std::string const name = attr->name().str();
      AttributeId const id = g.attributeId(attr->name());
      if (!attr->keyType()) {
        Ptr<GenericIf> value = g.attributeOp({id, GenericIf::AttributeOp::read}, nullptr, nullptr);
        Zol::Entity* child = attr->isInstantiating() ? entityOf(value.ptr()) : nullptr;
        if (child) {  // a contained child
          out_ << p << name << " ";
          entity(*child, depth);
        } else {
          out_ << p << name << " = " << text(value.ptr()) << "\n";
        }
        continue;
      }
      // Members or entries, sorted by the key's text form.
      std::vector<std::pair<std::string, Ptr<GenericIf>>> members;
      GenericIf::AttributeIteratorConst it = g.attributeIteratorConst(id);
      for (; g.attributeIterator_nonNull(it); g.attributeIterator_iterInc(it))
        members.emplace_back(g.attributeIterator_iterKey(it)->strRep().str(),
                             g.attributeIterator_iterObj(it));
      g.attributeIterator_iterDel(it);
      std::sort(members.begin(), members.end(),
                [](auto const& x, auto const& y) { return x.first < y.first; });
      for (auto const& [key, member] : members) {
        Zol::Entity* m = attr->isInstantiating() ? entityOf(member.ptr()) : nullptr;
        if (m) {
          out_ << p << name << " " << key << ": ";
          entity(*m, depth);
        } else {
          out_ << p << name << "[" << key << "] = " << text(member.ptr()) << "\n";
        }
      }
    }
  }

  Zol::Entity& root_;
  std::ostringstream out_;
  std::multimap<std::string, Zol::Entity*> outside_;
};

} // namespace

std::string genericDump(Zol::Entity& root) { return Dumper(root).run(); }

Ptr<Zol::Entity> rootOfType(std::vector<Ptr<Zol::Entity>> const& roots, char const* typeName) {
  for (Ptr<Zol::Entity> const& r : roots)
    if (r && Zol::ZolType::genericIf(r.ptr(), true)->type()->qualifiedName() == Zol::Name(typeName))
      return r;
  return nullptr;
}

} // namespace testsupport
