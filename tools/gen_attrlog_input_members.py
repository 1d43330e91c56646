"""The child-attribute part of the attribute-log input: per collection, the
interface map and each contained entity the traits that the member readers
and the attribute transactions run over (attrlog/MemberReader.h,
attrlog/Transaction.h), and every adapter's handleAttrTransaction.

The per-type differences (which record items follow a member's key, which
ids are texts, collections or contained entities, where a transaction is
handed on) are read off the schema here; the steps are the templates."""

from gen_attrlog import adapter
from gen_entities import EntityFacet
from schema import Attr, Type

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"
FRAMEWORK = "Zol::Entity::ZolNboAttrLogSa"


def traits(t: Type, a: Attr):
    return "attrlog::input::%s_%s" % (t.name, a.name)


def item(owner: Type, p: str):
    """How the reader takes one constructor value of a child-creation record:
    the writer's record items (gen_attrlog_children.record_items) read back."""
    if p == "name":
        return "attrlog::NameRead"
    c = owner.attr(p)
    if c.kind == "ctor-ref":
        return "attrlog::EntityRead<%s>" % c.target
    if c.vtype == "Zol::String8":
        return "attrlog::TextRead"
    return "attrlog::ValueRead<%s>" % c.vtype


def child_branch(t: Type, a: Attr):
    """The reader dispatch's statement for a record of a collection, the
    interface map or a contained entity, under +id or -id."""
    read = {"collection": "memberRead", "value-collection": "valueMemberRead",
            "contained": "containedRead"}[a.kind]
    return "attrlog::%s<%s>(r)" % (read, traits(t, a))


def own_steps(t: Type):
    """The attributes a transaction of this type does something for."""
    return [a for a in t.attrs if a.is_text or a.kind in ("collection", "value-collection", "contained")]


class MemberInputFacet:
    def __init__(self, schema):
        self.s = schema

    def attrs(self):
        return [(t, a) for t in self.s.types.values() for a in t.attrs
                if a.kind in ("contained", "collection", "value-collection")]

    # MemberInputs.h ------------------------------------------------------------
    def header(self):
        o = [GENERATED,
             "// The traits the child readers and the attribute transactions run over\n"
             "// (attrlog/MemberReader.h, attrlog/Transaction.h), one per child attribute.\n"
             "#pragma once\n\n"
             '#include "attrlog/Adapters.h"\n#include "attrlog/MemberReader.h"\n\n'
             "#include <VmwareVI/Status>\n\n"
             "namespace Quorvane::attrlog::input {\n\n"]
        for t, a in self.attrs():
            o.append(self.traits(t, a))
        o.append("} // namespace Quorvane::attrlog::input\n")
        return "".join(o)

    @staticmethod
    def traits(t: Type, a: Attr):
        n, sa = t.name, adapter(t.name)
        o = ["// %s.%s (%d).\nstruct %s_%s {\n" % (n, a.name, a.id, n, a.name),
             "  static constexpr Zol::AttributeId id = %d;\n  using Sa = %s;\n  using Owner = %s;\n"
             % (a.id, sa, n)]
        if a.kind == "contained":
            o.append("  using Child = %s;\n  using ChildSa = %s;\n" % (a.vtype, adapter(a.vtype)))
            o.append("  static Zol::Ptr<Child> const& child(Owner const& e) { return e.%s(); }\n"
                     "  static Zol::Ptr<Child> findOrCreate(Owner& e, Zol::Name const& name) { return e.%sIs(name); }\n"
                     "  static void del(Owner& e) { (void)e.%sDel(); }\n"
                     "  static void handle(Sa& a) { a.on%s(); }\n" % (a.name, a.name, a.name, a.cap))
            o.append("};\n\n")
            return "".join(o)
        key = a.key_param
        o.append("  using Map = %s;\n" % a.map_type)
        o.append("  static Map const& members(Owner const& e) { return e.%sCollection(); }\n" % a.name)
        o.append("  static void del(Owner& e, %s key) { (void)e.%sDel(key); }\n" % (key, a.name))
        o.append("  static void handle(Sa& a, %s key) { a.on%s(key); }\n" % (key, a.cap))
        if a.kind == "value-collection":
            o.append("  static Zol::Ptr<%s::ZolIntf> entry(Owner const& e, %s key) { return e.%s(key); }\n"
                     "  static void set(Owner& e, %s key, bool flag) { e.%sIs(key, flag); }\n"
                     % (n, key, a.name, key, a.name))
            o.append("};\n\n")
            return "".join(o)
        m = a.member
        values = [item(m, p) for p in EntityFacet.extra_args(m)]
        o.append("  using Member = %s;\n  using MemberSa = %s;\n" % (m.name, adapter(m.name)))
        o.append("  // The record: the key, then %s.\n"
                 % (", ".join(EntityFacet.extra_args(m)) or "no other value"))
        o.append("  using Key = %s;\n  using Values = attrlog::Reads<%s>;\n" % (item(m, m.ctor[0]), ", ".join(values)))
        o.append("  static Zol::Ptr<Member> lookup(Owner const& e, %s key) { return e.%s(key); }\n" % (key, a.name))
        o.append("  template <class... V>\n"
                 "  static Zol::Ptr<Member> findOrCreate(Owner& e, V const&... v) { return e.%sIs(v...); }\n"
                 % a.name)
        o.append("};\n\n")
        return "".join(o)

    # Transactions.cpp ----------------------------------------------------------
    def transactions(self):
        o = [GENERATED,
             "// The attribute transactions of every stream adapter (attrlog/Transaction.h).\n"
             '#include "attrlog/MemberInputs.h"\n#include "attrlog/Transaction.h"\n\n'
             "namespace Quorvane {\n\n"]
        for t in self.s.types.values():
            o.append(self.transaction(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def transaction(self, t: Type):
        sa = adapter(t.name)
        base = adapter(t.base) if t.base else FRAMEWORK
        steps = own_steps(t)
        o = ["void %s::handleAttrTransaction(Zol::AttributeId id, AttrTransactionType kind, unsigned n) {\n"
             % sa]
        trace = '  ZOL_TRACE_CALL(this, "handleAttrTransaction(%d, %u, %u)", int(id), unsigned(kind), n);\n'
        if not steps:
            # Nothing of its own: forwards. A role subclass goes through its base
            # level, whose line is this call's.
            if not t.base:
                o.append(trace)
            o.append("  %s::handleAttrTransaction(id, kind, n);\n}\n\n" % base)
            return "".join(o)
        o.append(trace)
        texts = [a for a in steps if a.is_text]
        if texts:
            o.append("  Zol::Ptr<Zol::NboAttrLog::FlowIn> const f = attrlog::flowInStep(*this, id, kind);\n")
        else:
            o.append("  (void)attrlog::flowInStep(*this, id, kind);\n")
        o.append("  switch (id) {\n")
        if texts:
            o.append("    // Texts: a continuation of another attribute, or none, ends the call here.\n")
            o.append("".join("    case %d:  // %s\n" % (a.id, a.name) for a in texts))
            o.append("      if (!attrlog::textTransaction(*this, f.ptr(), id, kind)) return;\n      break;\n")
        for a in steps:
            step = {"collection": "memberPass", "value-collection": "valueMemberPass",
                    "contained": "containedMark"}.get(a.kind)
            if step:
                o.append("    case %d:  // %s\n      attrlog::%s<%s>(*this, kind);\n      break;\n"
                         % (a.id, a.name, step, traits(t, a)))
        o.append("    default:\n      break;\n  }\n")
        if t.base:
            o.append("  // The %s level's hand-on, without its trace line: one line per call.\n" % t.base)
        o.append("  %s::handleAttrTransaction(id, kind, n);\n}\n\n" % FRAMEWORK)
        return "".join(o)


# The test table -------------------------------------------------------------
# Per entity collection, the record items after a member's key in a variant v
# (a port group by its id, a text, an address), the same values as text, and
# the values a member holds as text (tests only). The other facets of each
# collection come from MemberCases.h.
def wire_value(c: Attr):
    if c.kind == "ctor-ref":
        return "b.u64(pg);"
    if c.vtype == "Zol::String8":
        return 'b.str("vm" + std::to_string(v));'
    if c.vtype == "Pilvo::IpAddrWithMask":
        return "b.u32(0x0a000000u + unsigned(v)).u32(24);"
    raise ValueError(c.vtype)


def text_of_variant(c: Attr):
    if c.kind == "ctor-ref":
        return '"%s=" + pgName' % c.name
    if c.vtype == "Zol::String8":
        return '"%s=vm" + std::to_string(v)' % c.name
    return '"%s=" + std::to_string(0x0a000000u + unsigned(v)) + "/24"' % c.name


def text_of_member(c: Attr):
    if c.kind == "ctor-ref":
        return '"%s=" + (m.%s() ? m.%s()->name().str() : std::string("null"))' % (c.name, c.name, c.name)
    if c.vtype == "Zol::String8":
        return '"%s=" + m.%s().str()' % (c.name, c.name)
    return ('"%s=" + std::to_string(m.%s().address()) + "/" + std::to_string(m.%s().prefixLength())'
            % (c.name, c.name, c.name))


def member_input_cases(schema):
    facet = MemberInputFacet(schema)
    o = [GENERATED,
         "// The member readers' table over the entity collections (tests only).\n"
         "#pragma once\n\n"
         '#include "entities/Entities.h"\n#include "support/AttrLogRecords.h"\n\n'
         "#include <cstdint>\n#include <functional>\n#include <string>\n#include <vector>\n\n"
         "namespace Quorvane::memberinputcases {\n\n"
         "struct MemberInputCase {\n"
         "  std::string type, name;  // as in MemberCases.h\n"
         "  bool fixedRef;  // a value names a port group, fixed at construction\n"
         "  bool setter;    // a value has a setter\n"
         "  // The items after the key: variant v, a port group by its id (0 for none).\n"
         "  std::function<void(testsupport::RecordBuilder& b, int v, std::uint64_t pg)> values;\n"
         "  // Variant v as text, with the port group's name (\"null\" for none).\n"
         "  std::function<std::string(int v, std::string const& pgName)> valuesText;\n"
         "  // The values member m holds, as text.\n"
         "  std::function<std::string(Zol::Entity const& m)> valuesOf;\n"
         "};\n\n"
         "inline std::vector<MemberInputCase> const& memberInputCases() {\n"
         "  static std::vector<MemberInputCase> const cases = {\n"]
    for t, a in facet.attrs():
        if a.kind != "collection":
            continue
        m = a.member
        vals = [m.attr(p) for p in EntityFacet.extra_args(m)]
        wire = " ".join(wire_value(c) for c in vals)
        variant = ' + "," + '.join(text_of_variant(c) for c in vals) or 'std::string()'
        held = ' + "," + '.join(text_of_member(c) for c in vals) or 'std::string()'
        o.append('    {"%s", "%s", %s, %s,\n' % (t.name, a.name,
                                                 "true" if any(c.kind == "ctor-ref" for c in vals) else "false",
                                                 "true" if any(c.kind == "ctor-setter" for c in vals) else "false"))
        o.append("     [](testsupport::RecordBuilder& b, int v, std::uint64_t pg) { (void)b; (void)v; (void)pg; %s },\n"
                 % wire)
        o.append("     [](int v, std::string const& pgName) { (void)v; (void)pgName; return %s; },\n" % variant)
        o.append("     [](Zol::Entity const& e) {\n       auto const& m = static_cast<%s const&>(e);\n"
                 "       (void)m;\n       return %s;\n     }},\n" % (m.name, held))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::memberinputcases\n")
    return "".join(o)
