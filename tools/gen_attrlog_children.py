"""The child-adapter part of the attribute-log facet: for every child attribute
(a contained entity or a keyed collection of entities) the owner adapter's
creator, detacher and accessors; every adapter's remount; the type objects'
child attachment. The algorithms are the templates of attrlog/Children.h: this
module only names, per attribute, the kind they run over."""

from gen_attrlog import OUT, adapter
from gen_attrlog_creation import ctor_items
from schema import Attr, Type

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"


def record_items(a: Attr):
    """The items of the child-creation record before the child adapter's id: the
    child's constructor values, except its owner back-pointer (the record's header
    names the owner), with a referenced entity as its id on the output. A contained
    child of the VmwareVI library is made by name."""
    if a.kind == "contained":
        return ["attrlog::NameItem"]
    return [item for kind, item in ctor_items(a.member) if kind != "owner"]


def kind_name(t: Type, a: Attr):
    return "%s_%sKind" % (t.name, a.name)


class ChildFacet:
    def __init__(self, schema):
        self.s = schema

    def owners(self):
        return [t for t in self.s.types.values() if t.child_attrs]

    # Children.cpp ---------------------------------------------------------------
    def source(self):
        o = [GENERATED,
             "// The child adapters of the owner adapters and every adapter's remount\n"
             "// (attrlog/Children.h holds the algorithms).\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/Children.h"\n\n'
             "#include <VmwareVI/Status>\n\n",
             "namespace Quorvane {\n\nnamespace {\n\n",
             "// Per child attribute: its id, the child and child adapter classes, the record items.\n"]
        for t in self.owners():
            for a in t.child_attrs:
                o.append("using %s = attrlog::ChildKind<%d, %s, %s,\n    %s>;\n"
                         % (kind_name(t, a), a.id, a.vtype, adapter(a.vtype),
                            ", ".join(record_items(a))))
        o.append("\n} // namespace\n\n")
        for t in self.owners():
            for a in t.child_attrs:
                o.append(self.members(t, a))
        for t in self.s.types.values():
            o.append(self.remount(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def members(self, t: Type, a: Attr):
        sa, child, kind = adapter(t.name), a.vtype, kind_name(t, a)
        ret = "Zol::Ptr<%s>" % adapter(child)
        return ("%s %s::%sNboAttrLogAdapterIs(Zol_BitSet bits, Zol::Ptr<%s> const& child,\n"
                "    unsigned int flags, %s, Zol::PtrInterface* parent) {\n"
                "  return attrlog::childAdapterIs<%s>(*this, bits, child, flags, parent);\n}\n\n"
                "%s %s::%sNboAttrLogAdapterDel(Zol::Ptr<%s> const& child) {\n"
                "  return attrlog::childAdapterDel<%s>(nboAttrLogOut(), child);\n}\n\n"
                "%s %s::%sNboAttrLogAdapter(Zol::Ptr<%s const> const&) {\n"
                "  return nullptr;\n}\n\n"
                "%s %s::%sNboAttrLogAdapter(Zol::Ptr<%s const> const& child) const {\n"
                "  return const_cast<%s*>(this)->%sNboAttrLogAdapter(child);\n}\n\n"
                % (ret, sa, a.name, child, OUT, kind,
                   ret, sa, a.name, child, kind,
                   ret, sa, a.name, child,
                   ret, sa, a.name, child, sa, a.name))

    def remount(self, t: Type):
        """The base first, then every child attribute in id order."""
        sa = adapter(t.name)
        base = adapter(t.base) if t.base else "Zol::Entity::ZolNboAttrLogSa"
        attrs = t.child_attrs
        o = ["void %s::doRemountSelf(%s out) {\n" % (sa, OUT)]
        if not attrs:
            o.append("  %s::doRemountSelf(out);\n}\n\n" % base)
            return "".join(o)
        # The children are detached from the output the adapter leaves, so that
        # each child, remounted without output, detaches its own in turn and the
        # whole subtree goes, each parent before its children.
        o.append("  // The detachers may release the last count but this one on the adapter.\n"
                 "  Zol::Ptr<%s> const self(this);\n"
                 "  Zol::Ptr<Zol::NboAttrLog::Out> const left = nboAttrLogOut();\n"
                 "  %s::doRemountSelf(out);\n"
                 "  Zol::Ptr<%s> const e = notifier();\n"
                 "  if (!e) return;\n" % (sa, base, t.name))
        for a in attrs:
            kind = kind_name(t, a)
            if a.kind == "contained":
                o.append("  attrlog::childAdapterDel<%s>(left, e->%s());\n" % (kind, a.name))
            else:
                o.append("  attrlog::forEachMemberByKey(e->%sCollection(),\n"
                         "      [&](auto const& key) { return e->%s(key); },\n"
                         "      [&](Zol::Ptr<%s> const& m) { attrlog::childAdapterDel<%s>(left, m); });\n"
                         % (a.name, a.name, a.vtype, kind))
        o.append("}\n\n")
        return "".join(o)

    # The type objects' override (registry facet) ----------------------------------
    def type_object_child_attach(self, t: Type):
        """childAttrLogIs of a type object whose type owns child attributes: whole
        names compared in id order, each leading to its creator; any other name
        goes to the base type object."""
        attrs = t.child_attrs
        if not attrs:
            return ""
        o = ["  // Whole names in id order; any other name goes to the base type object.\n"
             "  void childAttrLogIs(Zol::Ptr<Zol::ZolAttr const> const& attr, Zol::Ptr<Zol::PtrInterface> const& child,\n"
             "                      Zol::Ptr<Zol::NboAttrLog::Out> const& out) const override {\n"
             '    ZOL_REQUIRE(attr, "null ValidPtr");\n'
             "    Zol::String8 const& name = attr->name();\n"]
        for a in attrs:
            o.append('    if (name == "%s")\n'
                     "      return attrlog::childAttach<%s>(&%s::%sNboAttrLogAdapterIs, child, out);\n"
                     % (a.name, t.name, adapter(t.name), a.name))
        o.append("    Zol::ZolType::childAttrLogIs(attr, child, out);\n  }\n")
        return "".join(o)
