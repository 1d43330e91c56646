"""The registry facet: schema tables, type objects, type accessors, factories, the type-name section."""

from gen_attrlog_children import ChildFacet
from schema import Attr, Type

KIND = {"plain": "plain", "ctor-setter": "ctorSetter", "ctor-value": "ctorValue",
        "ctor-ref": "ctorRef", "ref": "ref", "owner": "owner", "collection": "collection",
        "value-collection": "valueCollection", "contained": "contained", "name": "name"}

# Type objects of the platform's value types.
VALUE_TYPE = {
    "Zol::String8": "Zol::Builtin<Zol::String8>::_fwkType",
    "bool": "Zol::Builtin<bool>::_fwkType",
    "unsigned int": "Zol::Builtin<unsigned int>::_fwkType",
    "Zol::Name": "Zol::Name::_fwkType",
    "Pilvo::EthAddr": "Pilvo::EthAddr::_fwkType",
    "Pilvo::IpAddrWithMask": "Pilvo::IpAddrWithMask::_fwkType",
    "Vxlan::VniOrNone": "Vxlan::VniOrNone::_fwkType",
    "VmwareVI::VmType": "VmwareVI::_fwkType_VmType",
}

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"


class RegistryFacet:
    def __init__(self, schema):
        self.s = schema

    # Helpers -----------------------------------------------------------------
    def accessor(self, vtype):
        """The type accessor of a value type, enumeration or entity class."""
        if vtype in VALUE_TYPE:
            return VALUE_TYPE[vtype]
        if vtype in self.s.enums:
            return "_fwkType_" + vtype
        return vtype + "::_fwkType"

    def type_accessor(self, name):
        return ("_fwkType_" + name) if name in self.s.enums else (name + "::_fwkType")

    @staticmethod
    def type_string(t: Type, p):
        """The type string a constructor parameter is declared with."""
        if p == "name":
            return "Zol::Name"
        a = t.attr(p)
        if a.kind in ("ctor-ref", "owner"):
            return "Quorvane::" + a.target
        if a.vtype == "Zol::String8":
            return "Zol::String"  # the framework's name for its 8-bit string
        if "::" not in a.vtype:
            return "Quorvane::" + a.vtype
        return a.vtype

    def params(self, t: Type, names):
        return ", ".join('{"%s", "%s"}' % (p, self.type_string(t, p)) for p in names)

    @staticmethod
    def element_params(m: Type):
        return [p for p in m.ctor if m.attr(p) is None or m.attr(p).kind != "owner"]

    # Tables ------------------------------------------------------------------
    def tables(self):
        o = [GENERATED, '#include "registry/SchemaTables.h"\n\n#include "entities/Entities.h"\n',
             '#include "registry/Registry.h"\n\n',
             "namespace Quorvane::schema {\n\n"]
        # The attribute caches have linkage of their own (hidden in the library):
        # the stream adapters read them when they raise the read-only error.
        for name in self.s.startup:
            if name not in self.s.enums:
                o.append("Zol::ZolAttr const* %sCache[%d];\n" % (name, self.cache_size(self.s.types[name])))
        o.append("\nnamespace {\n\n")
        for name in self.s.startup:
            if name in self.s.enums:
                continue
            t = self.s.types[name]
            o.append("constexpr Param %sCtor[] = {%s};\n" % (name, self.params(t, t.ctor)))
            for a in t.attrs:
                if a.kind == "collection":
                    m = a.member
                    o.append("constexpr Param %s_%sElement[] = {%s};\n"
                             % (name, a.name, self.params(m, self.element_params(m))))
                if a.kind == "contained":
                    o.append('constexpr Param %s_%sElement[] = {{"name", "Zol::Name"}};\n'
                             % (name, a.name))
            if t.attrs:
                o.append("constexpr Attribute %sAttrs[] = {\n" % name)
                for a in t.attrs:
                    o.append("    %s,\n" % self.attribute_row(t, a))
                o.append("};\n")
            o.append("\n")
        o.append("constexpr Type types[] = {\n")
        for name in self.s.startup:
            o.append("    %s,\n" % self.type_row(name))
        o.append("};\n\n} // namespace\n\nstd::span<Type const> startupTypes() { return types; }\n\n"
                 "} // namespace Quorvane::schema\n")
        return "".join(o)

    def attribute_row(self, t: Type, a: Attr):
        key_type, key_attr, element = "nullptr", "nullptr", "{}"
        if a.kind in ("ref", "owner", "ctor-ref"):
            value = a.target + "::_fwkType"
        elif a.kind == "collection":
            value = a.vtype + "::_fwkType"
            key_type = self.accessor(a.member.key_type)
            key_attr = '"%s"' % a.member.ctor[0]
            element = "%s_%sElement" % (t.name, a.name)
        elif a.kind == "contained":
            value = a.vtype + "::_fwkType"
            element = "%s_%sElement" % (t.name, a.name)
        elif a.kind == "value-collection":
            value = self.accessor(a.vtype)
            key_type = self.accessor("Zol::String8")
        else:
            value = self.accessor(a.vtype)
        reader = (", ownerReader<%s, &%s::%s>" % (t.name, t.name, a.name)
                  if a.kind == "owner" else "")
        return '{"%s", %d, Kind::%s, %s, %s, %s, %s%s}' % (a.name, a.id, KIND[a.kind], value,
                                                           key_type, key_attr, element, reader)

    @staticmethod
    def cache_size(t: Type):
        return (1 if t.base is None else 0) + 2 + len(t.attrs) + (1 if t.member_of else 0)

    @staticmethod
    def cache_entry(t: Type, a):
        """The cache entry of an own attribute of `t` (None: isNondestructing, which only
        the types derived directly from the framework's entity declare), in the order
        QuorvaneSess.cpp fills them: isNondestructing, two framework attributes, the own
        attributes in id order, fwkKey."""
        if a is None:
            assert t.base is None, t.name + " declares no isNondestructing"
            return "%sCache[0]" % t.name
        return "%sCache[%d]" % (t.name, (1 if t.base is None else 0) + 2 + t.attrs.index(a))

    def type_row(self, name):
        if name in self.s.enums:
            lit = "portGroupRoleTypeLiterals" if name == "PortGroupRoleType" else "ftStatusLiterals"
            return ('{"%s", _fwkType_%s, nullptr, 4, true, false, {}, {}, nullptr, %s, nullptr, {}}'
                    % (name, name, lit))
        t = self.s.types[name]
        base = (t.base + "::_fwkType") if t.base else "Zol::Entity::_fwkType"
        key = self.accessor(t.key_type) if t.member_of else "nullptr"
        attrs = ("%sAttrs" % name) if t.attrs else "{}"
        return ('{"%s", %s::_fwkType, %s, sizeof(%s), false, %s, %sCtor, %s, %s, {}, '
                "forcePointerAccess<%s>, %sCache}"
                % (name, name, base, name, "false" if t.base else "true", name, attrs, key, name, name))

    # Type objects, accessors, factories ----------------------------------------
    def type_objects(self):
        o = [GENERATED,
             "// The type objects of the library's types, their accessors and the factories.\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/Children.h"\n'
             '#include "entities/Entities.h"\n#include "registry/Registry.h"\n'
             '#include "generic/GenericIfs.h"\n#include "generic/GenericOps.h"\n'
             '#include "registry/TextForms.h"\n#include "registry/TypeAccessor.h"\n\n'
             '#include <Zol/GenericIf>\n#include <Zol/NboAttrLog>\n'
             "#include <Zol/Type>\n\n",
             "namespace Quorvane {\n\nnamespace {\n\n",
             ]
        for name in self.s.startup:
            o.append("Zol::ZolType* %sTypeCache = nullptr;\n" % name)
        o.append("\n} // namespace\n\n")
        for name in self.s.startup:
            if name in self.s.enums:
                o.append(self.enum_type(name))
            else:
                o.append(self.entity_type(self.s.types[name]))
        for t in self.s.types.values():
            if t.factory:
                o.append(self.factory(t))
        o.append("} // namespace Quorvane\n\n")
        o.append(self.section())
        return "".join(o)

    def entity_type(self, t: Type):
        n = t.name
        base = (t.base + "::_fwkType()") if t.base else "Zol::Entity::_fwkType()"
        # A nested class takes its exported owner's visibility: type objects are internal.
        o = ["class QUORVANE_INTERNAL %s::_Type final : public Zol::ZolType {\n public:\n" % n,
             '  _Type() : Zol::ZolType(Zol::Name("%s"), nullptr, %s, ZolTypeFlags{}) {}\n' % (n, base),
             "  ~_Type() override = default;\n\n"]
        if t.by_name:
            o.append("  Zol::Ptr<Zol::Entity> newEntity(Zol::Name const& name, Zol::Dir*) const override {\n"
                     "    return Zol::Ptr<%s>::adopt(new %s(name));\n  }\n" % (n, n))
        o.append(self.new_entity_from_input(t))
        o.append(ChildFacet(self.s).type_object_child_attach(t))
        # Generic interfaces: the list form never gives a const one; an object of
        # another class gives an interface without entity.
        if t.factory:
            o.append("  Zol::Ptr<Zol::GenericIf> genericIf(Zol::GenericIf const* list, bool) const override {\n"
                     "    return %s::GenericIf_::genericIfListConstructor(Zol::Ptr<Zol::GenericIf const>(list));\n"
                     "  }\n" % n)
        o.append("  Zol::Ptr<Zol::GenericIf> genericIf(Zol::String8 const& text, bool isConst) const override {\n"
                 "    return generic::newGenericIf<%s::GenericIf_>(Zol::strepToValue<Zol::Ptr<%s>>(text, nullptr),\n"
                 "                                                 isConst);\n  }\n" % (n, n))
        o.append("  Zol::Ptr<Zol::GenericIf> genericIf_(Zol::PtrInterface* object, bool isConst) const override {\n"
                 "    return generic::newGenericIf<%s::GenericIf_>(Zol::Ptr<%s>(dynamic_cast<%s*>(object)),\n"
                 "                                                 isConst);\n  }\n" % (n, n, n))
        o.append("};\n\n")
        o.append("Zol::ZolType* %s::_fwkType() { return typeAccessor<%s::_Type>(%sTypeCache); }\n\n"
                 % (n, n, n))
        return "".join(o)

    def new_entity_from_input(self, t: Type):
        """Reads the constructor arguments in constructor order, then constructs."""
        reads, args = [], []
        for p in t.ctor:
            a = t.attr(p)
            if p == "name":
                reads.append("    Zol::Name name(in->nextString());\n")
                args.append("name")
            elif a.kind in ("ctor-ref", "owner"):
                reads.append("    Zol::Ptr<%s> %s = in->nextEntity<%s>();\n" % (a.target, p, a.target))
                args.append(p if a.kind == "ctor-ref" else p + ".ptr()")
            elif a.vtype == "Zol::String8":
                reads.append("    Zol::String8 %s = in->nextString();\n" % p)
                args.append(p)
            elif a.vtype == "PortGroupRoleType":
                reads.append("    PortGroupRoleType %s = PortGroupRoleTypeInstance(in->nextU32());\n" % p)
                args.append(p)
            else:
                reads.append("    %s %s(in.ptr(), Zol::StreamBogon::tag);\n" % (a.vtype, p))
                args.append(p)
        return ("  Zol::Ptr<Zol::Entity> newEntity(Zol::Ptr<Zol::NboAttrLog::In> const& in, Zol_BitSet, unsigned,\n"
                "                                 Zol::PtrInterface*) const override {\n%s"
                "    return Zol::Ptr<%s>::adopt(new %s(%s));\n  }\n"
                % ("".join(reads), t.name, t.name, ", ".join(args)))

    def enum_type(self, name):
        return ("class %s__Type final : public Zol::ZolType {\n public:\n"
                '  %s__Type() : Zol::ZolType(Zol::Name("%s"), nullptr, nullptr, ZolTypeFlags{}) {}\n'
                "  ~%s__Type() override = default;\n\n"
                "  // Any number is taken unchecked; no address gives 0.\n"
                "  Zol::Ptr<Zol::GenericIf> genericIf(void const* value, bool isConst) const override {\n"
                "    std::uint32_t const n = value ? *static_cast<std::uint32_t const*>(value) : 0;\n"
                "    return generic::newGenericIf<%s_GenericIf_>(%s(n), isConst);\n  }\n"
                "  Zol::Ptr<Zol::GenericIf> genericIf(Zol::String8 const& text, bool isConst) const override {\n"
                "    return generic::newGenericIf<%s_GenericIf_>(Zol::strepToValue<%s>(text, nullptr), isConst);\n"
                "  }\n};\n\n"
                "Zol::ZolType* _fwkType_%s() { return typeAccessor<%s__Type>(%sTypeCache); }\n\n"
                % (name, name, name, name, name, name, name, name, name, name, name))

    def factory_decl(self, t: Type):
        params = ", ".join("%s %s" % p for p in t.ctor_params())
        return "Zol::Ptr<%s> %sFactory(%s)" % (t.name, t.name[0].lower() + t.name[1:], params)

    def factory(self, t: Type):
        return ("%s {\n  return Zol::Ptr<%s>::adopt(new %s(%s));\n}\n\n"
                % (self.factory_decl(t), t.name, t.name, ", ".join(t.ctor)))

    def section(self):
        """The qualified type names in the reverse of start-up order, in .zol.type."""
        names = "".join('  ".ascii \\"Quorvane::%s\\\\0\\"\\n"\n' % n for n in reversed(self.s.startup))
        return ("// The qualified names of the library's types, for tools that read the file;\n"
                "// the library never reads them.\n"
                'asm(".pushsection .zol.type, \\"aw\\", @progbits\\n"\n'
                '    ".p2align 0\\n"\n%s'
                '    ".popsection\\n");\n' % names.replace("  \".ascii", "    \".ascii"))

    # Public header -------------------------------------------------------------
    def header(self):
        o = [GENERATED,
             "// The type accessors of the enumerations and the factory functions.\n#pragma once\n\n"
             '#include "entities/Entities.h"\n\nnamespace Quorvane {\n\n']
        for e in self.s.enums:
            o.append("QUORVANE_EXPORT Zol::ZolType* _fwkType_%s();\n" % e)
        o.append("\n// Factories: a new detached entity (no parent, in no collection, nobody told).\n")
        for t in self.s.types.values():
            if t.factory:
                o.append("QUORVANE_EXPORT %s;\n" % self.factory_decl(t))
        o.append("\n} // namespace Quorvane\n")
        return "".join(o)
