"""The flow-out facet of the attribute log: per type its flow-out class (bit words
with their setters and start tables, one dirty key set per collection with its
element class) and the adapter's flow-out operations (flowOutIs, flowOut,
freeResyncState). The algorithms live once in attrlog/FlowOutState.h; what is
generated here binds them to the schema's attributes."""

from schema import Attr, Type

GENERATED = "// Generated from schema/Quorvane.schema by tools/schemagen.py: do not edit.\n"
BASE = "Zol::NboAttrLog::FlowOut"
FLOW_PTR = "Zol::Ptr<Zol::NboAttrLog::FlowOut>"
KIND = {"dirty": "attrlog::FlowBit::dirty", "synced": "attrlog::FlowBit::hasSynced"}


def flow_class(t: Type):
    return "%s::ZolNboAttrLogSa::FlowOut" % t.name


def flow_base(t: Type):
    return flow_class(t.base_type) if t.base else BASE


def bit_name(a: Attr):
    """The name of a bit's setter; None stands for isNondestructing."""
    if a is None:
        return "zolIsIsNondestructingDirtyIs"
    if a.flow_bit == "synced":
        return "zol%sHasSyncedIs" % a.cap
    return "zolIs%sDirtyIs" % a.cap


def key_arg(a: Attr):
    """How a key set's operations take the key: texts by value, others by reference."""
    kt = a.key_type
    return kt if kt in ("Zol::Name", "Zol::String8") else kt + " const&"


def element(a: Attr):
    return "ZolZolIs%sDirty" % a.cap


def key_set(a: Attr):
    return "Zol::HashMap<%s, %s, bool>" % (element(a), a.key_type)


class FlowOutFacet:
    def __init__(self, schema):
        self.s = schema
        self.types = [t for t in schema.types.values() if t.has_flow_out]

    # Header ------------------------------------------------------------------
    def header(self):
        o = [GENERATED,
             "// The flow-out classes: what each adapter still has to write on its output.\n",
             "#pragma once\n\n",
             '#include "attrlog/Adapters.h"\n#include "attrlog/FlowOutState.h"\n\n',
             "#include <Zol/NboAttrLogFlow>\n\n",
             "namespace Quorvane {\n\n"]
        for t in self.types:
            o.append(self.class_decl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def class_decl(self, t: Type):
        c = flow_class(t)
        o = ["// %s: %s.\n" % (t.name, self.bits_doc(t)),
             "class QUORVANE_EXPORT %s : public %s {\n public:\n" % (c, flow_base(t))]
        for word, bits in t.flow_words:
            o.append("  // Bit i of word %d; set and cleared by the change handlers and writers.\n"
                     "  class ZolDirtyBitSet%d : public attrlog::DirtyWord {\n   public:\n"
                     % (word, word))
            for bit, a in bits:
                o.append("    void %s(bool on) noexcept { bitIs(%d, on); }\n" % (bit_name(a), bit))
            o.append("  };\n")
        for a in t.collections:
            o.append("  // A member of %s whose change is still to write.\n"
                     "  class QUORVANE_EXPORT %s final : public attrlog::DirtyKey<%s, %s> {\n"
                     "   public:\n    using DirtyKey::DirtyKey;\n    ~%s() override;\n  };\n"
                     % (a.name, element(a), element(a), a.key_type, element(a)))
        o.append("\n  // Made by the adapter's flowOutIs; the bits start as the start attribute says.\n"
                 "  FlowOut(Zol::Ptr<Zol::NboAttrLog::Out> const& out,\n"
                 "          Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> const& adapter,\n"
                 "          Zol::ConnectDesc const& desc, bool b, Zol::AttributeId start);\n"
                 "  // Empties the key sets, the last first, then the base.\n"
                 "  ~FlowOut() override;\n"
                 "  // A few mask tests and counts: the base's pending state, a dirty bit set, a\n"
                 "  // has-synced bit clear or a key pending.\n"
                 "  bool hasDirtyAttributes() const override;\n\n")
        for word, _ in t.flow_words:
            o.append("  ZolDirtyBitSet%d& zolDirtyBitSet%d() noexcept { return zolDirtyBitSet%d_; }\n"
                     "  ZolDirtyBitSet%d const& zolDirtyBitSet%d() const noexcept "
                     "{ return zolDirtyBitSet%d_; }\n" % ((word,) * 6))
        for a in t.collections:
            n, k, m = "Is%sDirty" % a.cap, key_arg(a), key_set(a)
            o.append("\n  // %s (%d): the keys of the members still to write.\n" % (a.name, a.id))
            o.append("  %s& zol%sCollection() noexcept { return zol%s_; }\n" % (m, n, n))
            o.append("  %s const& zol%sCollection() const noexcept { return zol%s_; }\n" % (m, n, n))
            o.append("  // Links a new element; it does not look for the key.\n")
            o.append("  Zol::Ptr<%s> newZol%s(%s key, bool value);\n" % (element(a), n, k))
            o.append("  // Update or insert.\n  void zol%sIs(%s key, bool value);\n" % (n, k))
            o.append("  // Removes the key (or the iterator's element, leaving the iterator there):\n"
                     "  // the flag it held, false when absent or at the end.\n")
            o.append("  bool zol%sDel(%s key);\n  bool zol%sDel(%s::Iterator& it);\n" % (n, k, n, m))
        o.append("\n private:\n")
        for word, _ in t.flow_words:
            o.append("  ZolDirtyBitSet%d zolDirtyBitSet%d_;\n" % (word, word))
        for a in t.collections:
            o.append("  %s zolIs%sDirty_;\n" % (key_set(a), a.cap))
        o.append("};\n\n")
        return "".join(o)

    @staticmethod
    def bits_doc(t: Type):
        parts = []
        for word, bits in t.flow_words:
            names = ", ".join("%d %s" % (b, a.name if a else "isNondestructing") for b, a in bits)
            parts.append("word %d bits %s" % (word, names))
        return "; ".join(parts)

    # Source ------------------------------------------------------------------
    def source(self, adapters=True):
        """The flow-out classes, and with `adapters` the adapters' flow-out operations."""
        o = [GENERATED, '#include "attrlog/FlowOuts.h"\n\n', "namespace Quorvane {\n\n"]
        for t in self.types:
            o.append(self.class_impl(t))
        if adapters:
            for t in self.s.types.values():
                o.append(self.adapter_impl(t))
        o.append("} // namespace Quorvane\n")
        return "".join(o)

    def class_impl(self, t: Type):
        c = flow_class(t)
        o = ["// %s %s\n\n" % (t.name, "-" * (76 - len(t.name))), "namespace {\n"]
        for word, bits in t.flow_words:
            o.append("// The start of each bit of word %d, in bit order.\n" % word)
            o.append("constexpr attrlog::FlowBit %sBits%d[] = {\n" % (self.lower(t), word))
            for bit, a in bits:
                attr, kind = (6, "dirty") if a is None else (a.id, a.flow_bit)
                k = "attrlog::FlowBit::startClean" if a is not None and a.start_clean else KIND[kind]
                o.append("    {%d, %s},  // %d %s\n" % (attr, k, bit, a.name if a else "isNondestructing"))
            o.append("};\n")
        o.append("} // namespace\n\n")
        o.append("%s::FlowOut(Zol::Ptr<Zol::NboAttrLog::Out> const& out,\n"
                 "    Zol::Ptr<Zol::Entity::ZolNboAttrLogSa> const& adapter, "
                 "Zol::ConnectDesc const& desc, bool b,\n"
                 "    Zol::AttributeId start)\n    : %s(out, adapter, desc, b, start) {\n"
                 % (c, flow_base(t)))
        for word, _ in t.flow_words:
            o.append("  zolDirtyBitSet%d_.valueIs(attrlog::startWord(%sBits%d, std::uint32_t(start)));\n"
                     % (word, self.lower(t), word))
        o.append("}\n\n")
        o.append("// The key sets go in reverse order of declaration: the last collection first.\n"
                 "%s::~FlowOut() = default;\n\n" % c)
        tests = ["%s::hasDirtyAttributes()" % flow_base(t)]
        for word, _ in t.flow_words:
            b = "%sBits%d" % (self.lower(t), word)
            tests.append("zolDirtyBitSet%d_.pending(attrlog::dirtyMask(%s), attrlog::syncedMask(%s))"
                         % (word, b, b))
        for a in t.collections:
            tests.append("zolIs%sDirty_.count() != 0" % a.cap)
        o.append("bool %s::hasDirtyAttributes() const {\n  return %s;\n}\n\n"
                 % (c, " ||\n         ".join(tests)))
        for a in t.collections:
            o.append(self.key_set_impl(t, a))
        return "".join(o)

    @staticmethod
    def lower(t: Type):
        return t.name[0].lower() + t.name[1:]

    def key_set_impl(self, t: Type, a: Attr):
        c, n, e, k, f = flow_class(t), "Is%sDirty" % a.cap, element(a), key_arg(a), \
            "zolIs%sDirty_" % a.cap
        move = "std::move(key)" if k in ("Zol::Name", "Zol::String8") else "key"
        return ("%s::%s::~%s() = default;\n\n" % (c, e, e) +
                "Zol::Ptr<%s::%s> %s::newZol%s(%s key, bool value) {\n"
                "  return attrlog::dirtyKeyNew(%s, %s, value);\n}\n\n" % (c, e, c, n, k, f, move) +
                "void %s::zol%sIs(%s key, bool value) { attrlog::dirtyKeyIs(%s, key, value); }\n\n"
                % (c, n, k, f) +
                "bool %s::zol%sDel(%s key) { return attrlog::dirtyKeyDel(%s, key); }\n\n"
                % (c, n, k, f) +
                "bool %s::zol%sDel(%s::Iterator& it) {\n  return attrlog::dirtyKeyDel(%s, it);\n}\n\n"
                % (c, n, key_set(a), f))

    # The adapters' flow-out operations ---------------------------------------
    def adapter_impl(self, t: Type):
        sa = "%s::ZolNboAttrLogSa" % t.name
        fo = flow_class(t.flow_out_type)
        o = ["// %s's adapter: its flow-out.\n" % t.name]
        if t.has_flow_out:
            # An exception of the constructor frees the memory and passes on.
            o.append("%s %s::flowOutIs(Zol::Ptr<Zol::NboAttrLog::Out> const& out,\n"
                     "    Zol::ConnectDesc const& desc, bool b, Zol::AttributeId start) {\n"
                     "  return %s::adopt(\n"
                     "      new FlowOut(out, Zol::Ptr<Zol::Entity::ZolNboAttrLogSa>(this), desc, b, start));\n"
                     "}\n\n" % (FLOW_PTR, sa, FLOW_PTR))
            # The framework holds what flowOutIs made, so the class is known without a check.
            o.append("Zol::Ptr<%s> %s::flowOut() const {\n"
                     "  return Zol::Ptr<%s>(static_cast<%s*>(Zol::StreamAdapter::flowOut().ptr()));\n"
                     "}\n\n" % (fo, sa, fo, fo))
        o.append(self.free_resync_state(t))
        return "".join(o)

    def free_resync_state(self, t: Type):
        """Frees the resume position of the attribute the flow-out stands at: a
        collection's bookmark or a text's saved position; nothing for other ids. A
        role subclass hands ids below its own resume attributes (all non-zero ones
        when it has none) to its base."""
        sa = "%s::ZolNboAttrLogSa" % t.name
        own = [a for a in t.attrs if a.resume_state]
        head = "void %s::freeResyncState(%s const& f) {\n" % (sa, FLOW_PTR)
        if t.base and not own:
            return (head + "  if (f->attrId() != 0) %s::ZolNboAttrLogSa::freeResyncState(f);\n}\n\n"
                    % t.base)
        if not own:
            return head.replace("const& f", "const&") + "}\n\n"
        o = [head, "  Zol::AttributeId const id = f->attrId();\n"]
        if t.base:
            o.append("  if (id == 0) return;\n"
                     "  if (id < %d) {\n    %s::ZolNboAttrLogSa::freeResyncState(f);\n    return;\n  }\n"
                     % (min(a.id for a in own), t.base))
        o.append("  switch (id) {\n")
        for kind, call in (("bookmark", None), ("text", "attrlog::freeTextPosition(f.ptr())")):
            attrs = [a for a in own if a.resume_state == kind]
            if kind == "bookmark":
                for key in sorted({a.key_type for a in attrs}):
                    group = [a for a in attrs if a.key_type == key]
                    o.append("".join("    case %d:  // %s\n" % (a.id, a.name) for a in group))
                    o.append("      attrlog::freeBookmark<%s>(f.ptr());\n      break;\n" % key)
            elif attrs:
                o.append("".join("    case %d:  // %s\n" % (a.id, a.name) for a in attrs))
                o.append("      %s;\n      break;\n" % call)
        o.append("    default:\n      break;\n  }\n}\n\n")
        return "".join(o)
