"""The input facet of the stream adapters: each type's handleAttrDeserialization,
the reader frame (attrlog/Reader.h) bound to the type's dispatch table. The
frame and the branches are written once; what is generated here is, per
attribute, which branch reads it and the entity's setter and the adapter's
handler it is bound to. Every id a type does not list goes to the framework."""

from schema import Attr, Type
from gen_attrlog import adapter, AttrLogFacet

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"

# How a value of each type is read and checked (attrlog/Reader.h, attrlog/ValueReader.h).
VALUE_FORMS = {
    "bool": "attrlog::BoolForm",
    "unsigned int": "attrlog::U32Form",
    "FTStatus": "attrlog::EnumForm<FTStatus, &FTStatusInstance>",
    "VmwareVI::VmType": "attrlog::EnumForm<VmwareVI::VmType, &VmwareVI::VmTypeInstance>",
    "Vxlan::VniOrNone": "attrlog::VniForm",
    "Pilvo::IpAddrWithMask": "attrlog::IpAddrForm",
}


def read_kind(a: Attr):
    """The branch that reads a record of the attribute: "value", "text", "reference",
    "owner" (skipped), "member", "intf", "contained"; None for the constructor-only
    attributes and the name, whose records go to the framework."""
    if a.kind in ("plain", "ctor-setter"):
        return "text" if a.vtype == "Zol::String8" else "value"
    return {"ref": "reference", "owner": "owner", "collection": "member",
            "value-collection": "intf", "contained": "contained"}.get(a.kind)


def read_attrs(t: Type):
    """The attributes the type's reader handles, in id order (a role subclass's
    base attributes included: they are constructor values and go to the framework)."""
    return [a for a in t.all_attrs if read_kind(a)]


def table_ids(t: Type):
    """The ids an attribute id table may name at this type: its members and contained entities."""
    return [a.id for a in t.child_attrs]


def handled_ids(t: Type):
    """Every id the reader handles itself, for the class comment."""
    ids = ["6", "135"]
    if table_ids(t):
        ids.append("±144")
    for a in read_attrs(t):
        ids.append(("±%d" if read_kind(a) in ("member", "intf", "contained") else "%d") % a.id)
    return ids


class InputFacet:
    def __init__(self, schema):
        self.s = schema

    def source(self):
        o = [GENERATED,
             "// The stream adapters' readers: the frame bound to each type's dispatch.\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/MemberInputs.h"\n'
             '#include "attrlog/Reader.h"\n#include "attrlog/TextReader.h"\n'
             '#include "attrlog/ValueReader.h"\n\n',
             "namespace Quorvane {\n\n"]
        for t in self.s.types.values():
            o.append(self.type_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def type_impl(self, t: Type):
        q = adapter(t.name)
        o = ["// %s %s\n\n" % (q, "-" * (75 - len(q)))]
        ids = table_ids(t)
        table = "{}"
        if ids:
            table = "%sTableIds" % (t.name[0].lower() + t.name[1:])
            o.append("namespace {\n// What an attribute id table may name here, in either sign.\n"
                     "constexpr Zol::AttributeId %s[] = {%s};\n}  // namespace\n\n"
                     % (table, ", ".join(str(i) for i in ids)))
        attrs = read_attrs(t)
        uses_entity = any(read_kind(a) in ("value", "text", "reference") for a in attrs)
        o.append("// Handles %s; every other id goes to the framework.\n" % ", ".join(handled_ids(t)))
        o.append("void %s::handleAttrDeserialization(Zol::AttributeId id, DeserializationOptions options,\n"
                 "                                 unsigned n, Zol::Ptr<Zol::NboAttrLog::In> const& in) {\n"
                 "  attrlog::readRecord(*this, id, options, n, in, %s, [this](attrlog::Record& r) {\n"
                 % (q, table if ids else "std::span<Zol::AttributeId const>()"))
        if uses_entity:
            o.append("    auto& e = static_cast<%s&>(r.entity);\n" % t.name)
        o.append("    switch (r.id) {\n"
                 "      case 6:\n        attrlog::readNondestructing(r, *this);\n        return true;\n")
        for a in attrs:
            o.append(self.case(t, a))
        o.append("      default:\n        return false;\n    }\n  });\n}\n\n")
        return "".join(o)

    @staticmethod
    def case(t: Type, a: Attr):
        k = read_kind(a)
        on = "on" + a.cap
        if k in ("member", "intf", "contained"):
            return "      case %d:\n      case %d:\n        %s;\n        return true;\n" % (a.id, -a.id,
                                                                                      child_branch(t, a))
        if k == "owner":
            body = "attrlog::readOwnerSkipped(r)"
        elif k == "value":
            assert a.vtype in VALUE_FORMS, "%s.%s: no value form for %s" % (t.name, a.name, a.vtype)
            body = ("attrlog::readValue<%s>(\n            r, [&e](auto v) { e.%sIs(v); }, [this] { %s(); })"
                    % (VALUE_FORMS[a.vtype], a.name, on))
        elif k == "reference":
            body = ("attrlog::readReference<%s>(\n            r, [&e](auto const& v) { e.%sIs(v); }, [this] { %s(); })"
                    % (a.target, a.name, on))
        else:  # text: the re-announce path runs the handler of the adapter's reactor
            body = ("attrlog::readText(\n            r, [&e](Zol::String8 v) { e.%sIs(std::move(v)); },\n"
                    "            [this] {\n              if (%s) %s->%s();\n            })"
                    % (a.name, AttrLogFacet.registered(t), AttrLogFacet.registered(t), on))
        return "      case %d:\n        %s;\n        return true;\n" % (a.id, body)


# The test table -------------------------------------------------------------
# Every value, reference and text attribute a reader handles, with a sample
# payload in its wire form written here apart from the writers, and how the
# entity shows the sample once applied (tests only).
SAMPLES = {
    "bool": (0, "{1}", "true"),
    "unsigned int": (0, "{0, 0, 0, 7}", "7u"),
    "FTStatus": (1, "{0, 0, 0, 1}", "ftActive"),
    "VmwareVI::VmType": (1, "{0, 0, 0, 2}", "VmwareVI::vmTypeTemplate"),
    "Vxlan::VniOrNone": (1, "{0, 0, 0, 5}", "Vxlan::VniOrNone(5)"),
    "Pilvo::IpAddrWithMask": (1, "{10, 0, 0, 1, 0, 0, 0, 24}", "Pilvo::IpAddrWithMask(0x0a000001, 24)"),
}


def input_cases(schema):
    from gen_attrlog import ctor_args
    o = [GENERATED,
         "// The reader tests' table over the attributes the readers apply (tests only).\n"
         "#pragma once\n\n"
         '#include "attrlog/Adapters.h"\n\n'
         "#include <functional>\n#include <string>\n#include <vector>\n\n"
         "namespace Quorvane::inputcases {\n\n"
         "enum class Kind { value, reference, text };\n\n"
         "struct InputCase {\n"
         "  std::string type;\n  Zol::AttributeId id;\n  Kind kind;\n"
         "  std::string handler;  // its trace line on the re-announce path\n"
         "  std::uint8_t unsized;  // the header's payloadUnsized (values)\n"
         "  std::vector<unsigned char> sample;  // a value's payload\n"
         "  std::function<Zol::Ptr<Zol::Entity>()> make;\n"
         "  // The entity holds the value's sample, or a text, or a reference's target.\n"
         "  std::function<bool(Zol::Entity const&)> holdsSample;\n"
         "  std::function<Zol::String8(Zol::Entity const&)> text;\n"
         "  std::function<Zol::Entity const*(Zol::Entity const&)> target;\n"
         "};\n\n"
         "inline std::vector<InputCase> const& inputCases() {\n  static std::vector<InputCase> const cases = {\n"]
    for t in schema.types.values():
        make = "[] { return Zol::Ptr<Zol::Entity>(Zol::makePtr<%s>(%s)); }" % (t.name, ", ".join(ctor_args(t)))
        cast = "static_cast<%s const&>(e)" % t.name
        for a in read_attrs(t):
            k = read_kind(a)
            if k == "value":
                unsized, sample, shown = SAMPLES[a.vtype]
                o.append('    {"%s", %d, Kind::value, "on%s()", %d, %s, %s,\n'
                         "     [](Zol::Entity const& e) { return %s.%s() == %s; }, nullptr, nullptr},\n"
                         % (t.name, a.id, a.cap, unsized, sample, make, cast, a.name, shown))
            elif k == "text":
                o.append('    {"%s", %d, Kind::text, "on%s()", 1, {}, %s, nullptr,\n'
                         "     [](Zol::Entity const& e) { return %s.%s(); }, nullptr},\n"
                         % (t.name, a.id, a.cap, make, cast, a.name))
            elif k == "reference":
                o.append('    {"%s", %d, Kind::reference, "on%s()", 1, {}, %s, nullptr, nullptr,\n'
                         "     [](Zol::Entity const& e) -> Zol::Entity const* { return %s.%s().ptr(); }},\n"
                         % (t.name, a.id, a.cap, make, cast, a.name))
    o.append("  };\n  return cases;\n}\n\n} // namespace Quorvane::inputcases\n")
    return "".join(o)


# The branches of members, intf entries and contained entities, and the
# transactions, come from gen_attrlog_input_members.py.
from gen_attrlog_input_members import child_branch  # noqa: E402
