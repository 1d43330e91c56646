"""The generic-interface facet: one GenericIf_ class per entity type with its
notification adapter, the list constructors of the factory types, the
collection descriptions the iteration works on, and the names of the
enumeration interfaces. The algorithms live once in generic/*.h; what is
generated here only binds them to the schema's attributes."""

from gen_registry import RegistryFacet
from schema import Attr, Type

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"

# The key's name in errors, for the value collection: its entries have no key attribute.
VALUE_COLLECTION_KEY_NAME = "zol_index"

OP_PARAMS = ("AttributeOp const& op, Zol::Ptr<Zol::GenericIf const> const& index,\n"
             "    Zol::Ptr<Zol::GenericIf> const& value")
RECORD = "Zol::GenericIf::AttributeIteratorConst"
WIDTH = 100
HANDLE = "Zol::GenericIf::IteratorHandle"

# The nine iteration operations but the const member one: result, name,
# parameters, their names, const, what the attribute id is, the call into
# generic::Iteration, and the base that other ids go to.
ITERATION = [
    (RECORD, "attributeIteratorConst", "Zol::AttributeId id", "id", True, "id", "start(*this)",
     "Zol::GenericIf"),
    (RECORD, "attributeIteratorKeyConst",
     "Zol::AttributeId id, Zol::Ptr<Zol::GenericIf const> const& key", "id, key", True, "id",
     "atKey(*this, key.ptr())", "Zol::GenericIfEntity"),
    ("Zol::Ptr<Zol::GenericIf>", "attributeIterator_iterObj", RECORD + " const& it", "it", False,
     "it.id", "member(*this, it)", "Zol::GenericIfEntity"),
    (HANDLE, "attributeIterator_iterInc", RECORD + " const& it", "it", True, "it.id",
     "advance(*this, it)", "Zol::GenericIfEntity"),
    ("Zol::Ptr<Zol::GenericIf const>", "attributeIterator_iterKey", RECORD + " const& it", "it",
     True, "it.id", "key(*this, it)", "Zol::GenericIfEntity"),
    (HANDLE, "attributeIterator_iterClone", RECORD + " const& it", "it", True, "it.id",
     "clone(*this, it)", "Zol::GenericIfEntity"),
    ("bool", "attributeIterator_nonNull", RECORD + " const& it", "it", True, "it.id",
     "nonNull(*this, it)", "Zol::GenericIfEntity"),
    (HANDLE, "attributeIterator_iterDel", RECORD + " const& it", "it", True, "it.id",
     "destroy(*this, it)", "Zol::GenericIfEntity"),
]


def wrap(head, args, tail="", indent="", brackets="()"):
    """`head(args)tail` on one line when it fits in WIDTH columns, else with the
    arguments packed on continuation lines four columns deeper."""
    opening, closing = brackets
    line = "%s%s%s%s%s%s" % (indent, head, opening, ", ".join(args), closing, tail)
    if len(line) <= WIDTH:
        return line
    inner, lines, cur = indent + "    ", [], ""
    for a in args:
        if cur and len(inner) + len(cur) + len(a) + 2 > WIDTH - 1:
            lines.append(cur + ",")
            cur = a
        else:
            cur = cur + ", " + a if cur else a
    lines.append(cur + closing + tail)
    return "%s%s%s\n%s" % (indent, head, opening, "\n".join(inner + l for l in lines))


def is_collection(a: Attr):
    return a.kind in ("collection", "value-collection")


class GenericFacet:
    def __init__(self, schema):
        self.s = schema
        self.reg = RegistryFacet(schema)

    # Model helpers ---------------------------------------------------------------
    def type_object(self, vtype):
        return self.reg.accessor(vtype) + "()"

    @staticmethod
    def base_class(t: Type):
        return "%s::GenericIf_" % t.base if t.base else "Zol::GenericIfEntity"

    @staticmethod
    def list_adapter(t: Type):
        """The adapter that stands on the entity's reactor list."""
        return "ownAdapter_" if t.base else "adapter_"

    def ancestors(self, t: Type):
        out, b = [], t.base_type
        while b:
            out.append(b)
            b = b.base_type
        return out

    def derived(self, t: Type):
        return [u for u in self.s.types.values() if u.base == t.name]

    @staticmethod
    def handler_attrs(t: Type):
        return [a for a in t.attrs if a.handlers]

    def forwarded(self, t: Type):
        """The handlers the adapter forwards, as (attribute, name, parameter); the
        reactor base's empty on<C>zolImmediate() stays."""
        return [(a, h, param) for a in self.handler_attrs(t) for h, param in a.handlers
                if not h.endswith("zolImmediate")]

    def handler_ids(self, t: Type):
        """The ids whose handlers a dispatch of all attributes runs, in order (the role
        subclasses leave isNondestructing to their PortGroupRole level)."""
        return ([] if t.base else [6]) + [a.id for a in self.handler_attrs(t)]

    @staticmethod
    def traits(t: Type, a: Attr):
        return "%s_%s" % (t.name, a.name)

    @staticmethod
    def key_name(a: Attr):
        return VALUE_COLLECTION_KEY_NAME if a.kind == "value-collection" else a.member.ctor[0]

    def read_arg(self, t: Type, p):
        """One argument of an argument list, read into a local named after it."""
        if p == "name":
            return 'Zol::Name name = args.value<Zol::Name>("name", Zol::Name::_fwkType());'
        a = t.attr(p)
        if a.kind in ("ctor-ref", "owner"):
            return '%s* %s = args.entity<%s>("%s", %s::_fwkType());' % (
                a.target, p, a.target, p, a.target)
        return '%s %s = args.value<%s>("%s", %s);' % (a.vtype, p, a.vtype, p,
                                                      self.type_object(a.vtype))

    def read_args(self, t: Type, params, end_text, indent):
        lines = [self.read_arg(t, p) for p in params] + ['args.end("%s");' % end_text]
        return "".join(indent + line + "\n" for line in lines)

    # Header ----------------------------------------------------------------------
    def header(self):
        o = [GENERATED,
             "// The generic interfaces of the entity types and of the enumerations;\n"
             "// internal to the library.\n#pragma once\n\n"
             '#include "entities/Entities.h"\n#include "generic/EnumGenericIf.h"\n'
             '#include "registry/Registry.h"\n\n#include <Zol/GenericIf>\n\n'
             "namespace Quorvane {\n\n"]
        for e in self.s.enums:
            o.append("using %s_GenericIf_ = generic::EnumGenericIf<%s, _fwkType_%s>;\n"
                     % (e, e, e))
        o.append("\n")
        for t in self.s.types.values():
            o.append(self.class_decl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def class_decl(self, t: Type):
        n = t.name
        o = ["class QUORVANE_INTERNAL %s::GenericIf_ : public %s {\n public:\n" % (n, self.base_class(t)),
             "  class GenericIf_Adapter_;\n\n",
             "  // A null entity gives an interface without entity.\n"
             "  GenericIf_(Zol::Ptr<%s> const& entity, bool isConst);\n" % n,
             "  ~GenericIf_() override;\n\n",
             "  void hasNotificationActiveIs(bool active) override;\n"
             "  void notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) override;\n"]
        if self.handler_ids(t):
            o.append("  void handleNotification(Zol::ActivityConfig* config) override;\n")
        o.append("  Zol::ZolType const* type() const override { return %s::_fwkType(); }\n" % n)
        o.append("  void const* voidPtrIs(Zol::Ptr<Zol::ZolType const> const& t) const override;\n"
                 "  Zol::AttributeId attributeId(Zol::String8 name) const override;\n"
                 "  Zol::Ptr<Zol::GenericIf> attributeOp(\n      %s) override;\n"
                 % OP_PARAMS.replace("\n", "\n  ")
                 + "  void zolDoZombieReactors(bool zombie) override;\n")
        if t.collections:
            for result, name, params, _, const, _, _, _ in ITERATION:
                o.append(wrap("%s %s" % (result, name), params.split(", "),
                              " const override;" if const else " override;", "  ") + "\n")
            o.append(wrap("Zol::Ptr<Zol::GenericIf const> attributeIterator_iterObj",
                          [RECORD + " const& it"], " const override;", "  ") + "\n")
        o.append("  Zol::Ptr<Zol::GenericIf> clone() override;\n  using Zol::GenericIf::clone;\n\n")
        # A role's interface narrows its base's accessors.
        virtual, override = ("", " override") if t.base else ("virtual ", "")
        o.append("  // The wrapped entity, not counted; null when there is none.\n"
                 "  %s%s const* obj() const%s {\n"
                 "    return static_cast<%s const*>(notifier());\n  }\n"
                 "  %s%s* obj()%s {\n"
                 "    return const_cast<%s*>(static_cast<%s const*>(notifier()));\n  }\n"
                 % (virtual, n, override, n, virtual, n, override, n, n))
        if t.factory:
            o.append("\n  // A new stand-alone entity from a generic argument list, through its factory;\n"
                     "  // nothing is created unless every argument is accepted. Never const.\n"
                     "  static Zol::Ptr<Zol::GenericIf> genericIfListConstructor(\n"
                     "      Zol::Ptr<Zol::GenericIf const> const& list);\n")
        handlers = ([] if t.base else ["  void onIsNondestructing();\n"]) + [
            "  void %s(%s);\n" % (h, param + " key" if param else "")
            for _, h, param in self.forwarded(t)]
        if handlers:
            o.append("\n  // The generic side of each change the adapter forwards.\n"
                     + "".join(handlers))
        private = []
        if self.handler_ids(t):
            private.append("  // Runs the handler of `id` (a collection: its deferred step); false for none.\n"
                           "  bool dispatchOne(Zol::AttributeId id, bool whole);\n")
        field = "  Zol::Ptr<GenericIf_Adapter_> %s;\n" % self.list_adapter(t)
        if self.derived(t):
            o.append("\n protected:\n  // The subclasses keep it, off the reactor list.\n" + field)
            if private:
                o.append("\n private:\n" + "".join(private))
        else:
            o.append("\n private:\n" + "".join(private) + field)
        o.append("};\n\n")
        return "".join(o)

    # Source ----------------------------------------------------------------------
    def source(self):
        o = [GENERATED,
             '#include "generic/GenericIfs.h"\n\n#include "generic/GenericIfAdapter.h"\n'
             '#include "generic/GenericOps.h"\n#include "registry/Registry.h"\n\n'
             "namespace Quorvane {\n\nnamespace {\n\n"
             "// The collections, as the generic operations and the iteration see them.\n"]
        for t in self.s.types.values():
            for a in t.collections:
                o.append(self.collection_traits(t, a))
        o.append("} // namespace\n\n")
        for t in self.s.types.values():
            o.append(self.adapter_class(t))
        for t in self.s.types.values():
            o.append(self.class_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def collection_traits(self, t: Type, a: Attr):
        o = []
        if a.kind == "collection":
            m = a.member
            o.append("struct %s : generic::KeyedCollection<%s, %s, %s> {\n"
                     % (self.traits(t, a), t.name, m.name, a.key_type))
        else:
            o.append("struct %s : generic::ValueCollection<%s, %s::ZolIntf, %s, %s> {\n"
                     % (self.traits(t, a), t.name, t.name, a.key_type, a.vtype))
        o.append("  static constexpr Zol::AttributeId id = %d;\n"
                 '  static constexpr char const* attrName = "%s";\n'
                 '  static constexpr char const* keyName = "%s";\n'
                 "  static Zol::ZolType* keyType() { return %s; }\n"
                 "  static Map const& map(%s const& e) { return e.%sCollection(); }\n"
                 % (a.id, a.name, self.key_name(a), self.type_object(a.key_type), t.name, a.name))
        if a.kind == "collection":
            m = a.member
            params = [p for p in m.ctor if m.attr(p) is None or m.attr(p).kind != "owner"]
            o.append("  // Find-or-create from the key and the member's further constructor arguments.\n"
                     "  static Zol::Ptr<%s> add(%s& e, generic::ArgList& args) {\n%s"
                     "    return e.%sIs(%s);\n  }\n"
                     % (m.name, t.name, self.read_args(m, params, a.name, "    "), a.name,
                        ", ".join(params)))
            o.append("  static Zol::Ptr<%s> del(%s& e, Key const& key) { return e.%sDel(key); }\n"
                     % (m.name, t.name, a.name))
        else:
            o.append("  static Zol::ZolType* valueType() { return %s; }\n"
                     "  static void set(%s& e, Key const& key, %s v) { e.%sIs(key, v); }\n"
                     "  static %s del(%s& e, Key const& key) { return e.%sDel(key); }\n"
                     % (self.type_object(a.vtype), t.name, a.vtype, a.name, a.vtype, t.name, a.name))
        o.append("};\n\n")
        return "".join(o)

    def adapter_class(self, t: Type):
        n = t.name
        o = ["// Forwards each change of a %s to its generic interface.\n" % n,
             "class %s::GenericIf_::GenericIf_Adapter_ final\n"
             "    : public generic::GenericIfAdapter<%s::Notifiee, %s::GenericIf_> {\n"
             " public:\n  using GenericIfAdapter::GenericIfAdapter;\n\n"
             "  static Zol::Ptr<GenericIf_Adapter_> GenericIf_Adapter_Is(Zol::Ptr<%s> const& entity,\n"
             "                                                           Zol::Ptr<GenericIf_> const& owner) {\n"
             "    return adapterIs<GenericIf_Adapter_>(entity, owner);\n  }\n" % (n, n, n, n)]
        handlers = []
        for a, h, param in self.forwarded(t):
            if param:
                call = "%s(key)" % h
            elif is_collection(a):
                call = "onAttribute(%d)" % a.id
            else:
                call = "%s()" % h
            handlers.append("  void %s(%s) override {\n    if (GenericIf_* g = owner()) g->%s;\n  }\n"
                            % (h, param + " key" if param else "", call))
        if handlers:
            o.append("\n" + "".join(handlers))
        o.append("};\n\n")
        return "".join(o)

    def class_impl(self, t: Type):
        n = t.name
        q = "%s::GenericIf_" % n
        base = self.base_class(t)
        adapter = self.list_adapter(t)
        o = ["// %s %s\n\n" % (q, "-" * (75 - len(q)))]
        # Construction and destruction.
        o.append("%s::GenericIf_(Zol::Ptr<%s> const& entity, bool isConst)\n    : %s(%sisConst) {\n"
                 "  generic::attachAdapter(*this, %s, entity);\n}\n\n"
                 % (q, n, base, "entity, " if t.base else "", adapter))
        o.append("%s::~GenericIf_() {\n  isWeakReferenceIs(false);\n  generic::releaseAdapter(%s);\n}\n\n"
                 % (q, adapter))
        # Activity, re-pointing, zombies.
        if t.base:
            o.append("void %s::hasNotificationActiveIs(bool active) {\n"
                     "  if (active == hasNotificationActive()) return;\n"
                     "  %s::hasNotificationActiveIs(active);\n"
                     "  if (%s) %s->hasNotificationActiveIs(active);\n}\n\n" % (q, base, adapter, adapter))
            o.append("void %s::notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) {\n"
                     "  generic::repointGenericIf(*this, dynamic_cast<%s const*>(notifier.ptr()),\n"
                     "                            %s.ptr(), adapter_.ptr());\n}\n\n" % (q, n, adapter))
        else:
            o.append("void %s::hasNotificationActiveIs(bool active) {\n"
                     "  if (!zolActivityIs(active)) return;\n"
                     "  if (%s) %s->hasNotificationActiveIs(active);\n}\n\n" % (q, adapter, adapter))
            o.append("void %s::notifierIs(Zol::Ptr<Zol::PtrInterface const> const& notifier) {\n"
                     "  generic::repointGenericIf(*this, dynamic_cast<%s const*>(notifier.ptr()),\n"
                     "                            %s.ptr());\n}\n\n" % (q, n, adapter))
        o.append("void %s::zolDoZombieReactors(bool zombie) {\n"
                 "  generic::zombieIs(*this, zombie, %s.ptr());\n}\n\n" % (q, adapter))
        # Identity.
        o.append("void const* %s::voidPtrIs(Zol::Ptr<Zol::ZolType const> const& t) const {\n"
                 "  %s const* e = obj();\n  if (t.ptr() == type()) return e;\n" % (q, n))
        for b in self.ancestors(t):
            o.append("  if (t.ptr() == %s::_fwkType()) return static_cast<%s const*>(e);\n"
                     % (b.name, b.name))
        o.append('  return generic::entityAs(t.ptr(), e, "%s");\n}\n\n' % n)
        o.append("Zol::Ptr<Zol::GenericIf> %s::clone() {\n"
                 "  return generic::newGenericIf<GenericIf_>(Zol::Ptr<%s>(obj()), isConst());\n}\n\n"
                 % (q, n))
        # Attributes.
        o.append("Zol::AttributeId %s::attributeId(Zol::String8 name) const {\n"
                 "  if (auto id = generic::attributeIdOfType(type(), name)) return *id;\n"
                 "  return %s::attributeId(std::move(name));\n}\n\n" % (q, base))
        o.append(self.attribute_op(t))
        if t.collections:
            o.append(self.iteration(t))
        if t.factory:
            o.append(self.list_constructor(t))
        o.append(self.notification(t))
        return "".join(o)

    def attribute_op(self, t: Type):
        n = t.name
        cases = []
        for a in t.attrs:
            op = self.attribute_case(t, a)
            if op:
                cases.append("    case %d:\n%s\n" % (a.id, wrap("return " + op[0], op[1], ";", "      ")))
        o = ["Zol::Ptr<Zol::GenericIf> %s::GenericIf_::attributeOp(\n    %s) {\n" % (n, OP_PARAMS),
             "  generic::refuseConstWrite(*this, op);\n"]
        fallback = "%s::attributeOp(op, index, value);\n" % self.base_class(t)
        if cases:
            o.append("  switch (op.id) {\n%s    default:\n      return %s  }\n}\n\n"
                     % ("".join(cases), fallback))
        else:
            o.append("  return %s}\n\n" % fallback)
        return "".join(o)

    def attribute_case(self, t: Type, a: Attr):
        """The call that serves one attribute by its kind, as (function, arguments);
        None: the base serves it."""
        n, x = t.name, a.name
        get = "&Zol::Entity::name" if a.kind == "name" else "&%s::%s" % (n, x)
        quoted = '"%s"' % x
        if a.kind in ("plain", "ctor-setter"):
            return ("generic::valueOp<%s>" % a.vtype,
                    ["*this", "op", "index", "value", quoted, self.type_object(a.vtype), get,
                     "&%s::%sIs" % (n, x)])
        if a.kind in ("ctor-value", "name"):
            return ("generic::constantOp<%s>" % a.vtype,
                    ["*this", "op", "index", quoted, self.type_object(a.vtype), get])
        if a.kind == "ctor-ref":
            return ("generic::constantReferenceOp", ["*this", "op", "index", quoted, get])
        if a.kind == "ref":
            return ("generic::referenceOp<%s>" % a.target,
                    ["*this", "op", "index", "value", quoted, get, "&%s::%sIs" % (n, x)])
        if a.kind == "contained":
            return ("generic::containedOp",
                    ["*this", "op", "index", "value", quoted, get, "&%s::%sIs" % (n, x),
                     "&%s::%sDel" % (n, x)])
        if a.kind == "collection":
            return ("generic::keyedCollectionOp<%s>" % self.traits(t, a),
                    ["*this", "op", "index", "value"])
        if a.kind == "value-collection":
            return ("generic::valueCollectionOp<%s>" % self.traits(t, a),
                    ["*this", "op", "index", "value"])
        return None  # owner back-pointers: the framework base

    def iteration(self, t: Type):
        q = "%s::GenericIf_" % t.name
        o = []
        for result, name, params, args, const, selector, call, base in ITERATION:
            cases = "".join("    case %d:\n      return generic::Iteration<%s>::%s;\n"
                            % (a.id, self.traits(t, a), call) for a in t.collections)
            signature = wrap("%s %s::%s" % (result, q, name), params.split(", "),
                             " const {" if const else " {")
            o.append("%s\n  switch (%s) {\n%s    default:\n      return %s::%s(%s);\n  }\n}\n\n"
                     % (signature, selector, cases, base, name, args))
        o.append("// Always through the virtual non-const form, so that an override of it counts.\n"
                 "%s\n  return const_cast<GenericIf_*>(this)->attributeIterator_iterObj(it);\n}\n\n"
                 % wrap("Zol::Ptr<Zol::GenericIf const> %s::attributeIterator_iterObj" % q,
                        [RECORD + " const& it"], " const {"))
        return "".join(o)

    def list_constructor(self, t: Type):
        factory = t.name[0].lower() + t.name[1:] + "Factory"
        return ("Zol::Ptr<Zol::GenericIf> %s::GenericIf_::genericIfListConstructor(\n"
                "    Zol::Ptr<Zol::GenericIf const> const& list) {\n"
                "  generic::ArgList args(list.ptr());\n%s"
                "  Zol::Ptr<%s> entity = %s(%s);\n"
                "  return Zol::ZolType::genericIf(entity.ptr(), false);\n}\n\n"
                % (t.name, self.read_args(t, t.ctor, t.name, "  "), t.name, factory,
                   ", ".join(t.ctor)))

    def notification(self, t: Type):
        q = "%s::GenericIf_" % t.name
        adapter = self.list_adapter(t)
        o = []
        if not t.base:
            o.append("void %s::onIsNondestructing() { generic::noteAttribute(*this, 6); }\n" % q)
        for a in self.handler_attrs(t):
            if is_collection(a):
                o.append("void %s::on%s(%s key) {\n%s\n}\n"
                         "void %s::on%s() { onAttribute(%d); }\n"
                         % (q, a.cap, a.key_param,
                            wrap("generic::deliverMember",
                                 ["*this", str(a.id), "%s->%sKeySlot()" % (adapter, a.name), "key",
                                  self.type_object(a.key_type)], ";", "  "),
                            q, a.cap, a.id))
            elif a.kind == "owner":
                o.append("void %s::on%s() { generic::noteAttribute(*this, %d); }\n" % (q, a.cap, a.id))
            else:
                o.append("void %s::on%s() { generic::deliverAttribute(*this, %d); }\n" % (q, a.cap, a.id))
        ids = self.handler_ids(t)
        if not ids:
            return "".join(o)  # the level below dispatches unchanged
        o.append("\n")
        cases = []
        if not t.base:
            cases.append("    case 6:\n      onIsNondestructing();\n      return true;\n")
        for a in self.handler_attrs(t):
            if is_collection(a):
                cases.append("    case %d:\n      generic::collectionStep(*this, id, %s->%sKeySlot(), whole,\n"
                             "                              [this](auto const& key) { on%s(key); });\n"
                             "      return true;\n" % (a.id, adapter, a.name, a.cap))
            else:
                cases.append("    case %d:\n      on%s();\n      return true;\n" % (a.id, a.cap))
        whole = " whole" if t.collections else ""
        o.append("bool %s::dispatchOne(Zol::AttributeId id, bool%s) {\n  switch (id) {\n%s"
                 "    default:\n      return false;\n  }\n}\n\n" % (q, whole, "".join(cases)))
        below = ("%s::handleNotification" % self.base_class(t) if t.base
                 else "Zol::PtrInterface::NotifieeConst::handleNotification")
        o.append("void %s::handleNotification(Zol::ActivityConfig* config) {\n%s\n"
                 "  generic::dispatchPending(\n"
                 "      *this, handlers, [&] { %s(config); },\n"
                 "      [this](Zol::AttributeId id, bool whole) { return dispatchOne(id, whole); });\n"
                 "}\n\n" % (q, wrap("static constexpr Zol::AttributeId handlers[] = ",
                                     [str(i) for i in ids], ";", "  ", "{}"), below))
        return "".join(o)
