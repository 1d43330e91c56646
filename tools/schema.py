"""Reads the schema file into a model that every facet generator shares."""

import re
from dataclasses import dataclass, field

KINDS = {"plain", "ctor-setter", "ctor-value", "ctor-ref", "ref", "owner",
         "collection", "value-collection", "contained", "name"}

# What an attribute line may carry after its value type.
MARKS = {"not-dispatched", "start-clean"}

# Value types passed and returned by value; everything else goes by const reference.
BY_VALUE = {"bool", "unsigned int", "FTStatus", "PortGroupRoleType",
            "VmwareVI::VmType", "Vxlan::VniOrNone", "Zol::String8", "Zol::Name"}


@dataclass
class Attr:
    id: int
    name: str
    kind: str
    vtype: str
    owner: "Type" = None
    marks: frozenset = frozenset()  # the +marks of its schema line, without the +

    @property
    def not_dispatched(self):
        """Its adapter's doNotification leaves it out (a constructor parameter with a setter)."""
        return "not-dispatched" in self.marks

    @property
    def cap(self):
        return self.name[0].upper() + self.name[1:]

    @property
    def field(self):
        return self.name + "_"

    @property
    def target(self):
        """The entity class a reference, owner pointer or collection names."""
        m = re.fullmatch(r"Zol::Ptr<(\w+)( const)?>", self.vtype)
        if m:
            return m.group(1)
        if self.vtype.endswith("*"):
            return self.vtype[:-1]
        return self.vtype

    @property
    def param(self):
        """How a setter or constructor takes the value."""
        if self.vtype in BY_VALUE or self.vtype.endswith("*"):
            return self.vtype
        return self.vtype + " const&"

    @property
    def ret(self):
        """What the getter returns."""
        if self.vtype in BY_VALUE - {"Zol::String8", "Zol::Name"} or self.vtype.endswith("*"):
            return self.vtype
        return self.vtype + " const&"

    @property
    def has_setter(self):
        return self.kind in ("plain", "ctor-setter", "ref", "owner")

    @property
    def has_field(self):
        return self.kind != "name"

    @property
    def handlers(self):
        """The reactor handlers of this attribute, as (name, parameter) pairs."""
        if self.kind in ("ctor-value", "ctor-ref", "name"):
            return []
        if self.kind in ("collection", "value-collection"):
            return [("on" + self.cap, self.key_param), ("on" + self.cap + "zolImmediate", ""),
                    ("on" + self.cap, "")]
        return [("on" + self.cap, "")]

    @property
    def is_counted_ref(self):
        return self.kind in ("ref", "ctor-ref")

    def cycles_back(self):
        """The chains of counted references through which the entity this
        reference holds can hold its owner again: each a list of attributes
        that starts on the target's side and ends at one holding the owner."""
        chains = []

        def walk(target, chain):
            if target not in self.owner.schema.types:
                return
            for t in self.owner.schema.types[target].kinds_of:
                for a in t.all_attrs:
                    if not a.is_counted_ref or a in chain:
                        continue
                    if self.owner.is_a(a.target):
                        chains.append(chain + [a])
                    elif a is not self:
                        walk(a.target, chain + [a])

        walk(self.target, [])
        return chains

    # Collections -------------------------------------------------------------
    @property
    def member(self):
        return self.owner.schema.types[self.vtype] if self.kind == "collection" else None

    @property
    def key_type(self):
        if self.kind == "value-collection":
            return "Zol::String8"
        return self.member.key_type

    @property
    def key_param(self):
        kt = self.key_type
        return kt if kt in BY_VALUE else kt + " const&"

    @property
    def map_type(self):
        if self.kind == "value-collection":
            return "Zol::HashMap<%s::ZolIntf, Zol::String8, bool>" % self.owner.name
        return "Zol::HashMap<%s, %s, %s>" % (self.vtype, self.key_type, self.vtype)

    # Flow-out state ----------------------------------------------------------
    @property
    def flow_bit(self):
        """The bit this attribute takes in its type's flow-out: "synced" for a
        collection (set once it has been written whole), "dirty" for what notifies
        with a value of its own, None for the rest."""
        if self.kind in ("collection", "value-collection"):
            return "synced"
        if self.kind in ("plain", "ctor-setter", "ref", "contained"):
            return "dirty"
        return None

    @property
    def resume_state(self):
        """What a flow-out keeps to resume an interrupted write of this attribute:
        "bookmark" (a collection's member key), "text" (a saved text position) or None."""
        if self.flow_bit == "synced":
            return "bookmark"
        if self.flow_bit == "dirty" and self.vtype == "Zol::String8":
            return "text"
        return None

    @property
    def change_record(self):
        """What its change handler writes itself: "fixed" (an attribute record of a
        fixed-size value), "reference" (of a reference), None for the rest (texts,
        contained entities and collections have writers of their own)."""
        if self.kind == "ref":
            return "reference"
        if self.kind in ("plain", "ctor-setter") and self.vtype != "Zol::String8":
            return "fixed"
        return None

    @property
    def start_clean(self):
        """A constructor value the peer receives with the entity: a new flow-out never
        starts with it dirty."""
        return "start-clean" in self.marks


@dataclass
class Type:
    name: str
    base: str = None          # another schema type, or None for Zol::Entity
    factory: bool = False     # has a factory function and a generic-list constructor
    by_name: bool = False     # its type object creates entities by name
    fixed: str = None         # the base constructor's fixed argument (role kind)
    ctor: list = field(default_factory=list)
    attrs: list = field(default_factory=list)
    schema: "Schema" = None
    dirty_word1: bool = False  # a role subclass whose own attributes take flow-out word 1

    def attr(self, name):
        for a in self.all_attrs:
            if a.name == name:
                return a
        return None

    @property
    def base_type(self):
        return self.schema.types[self.base] if self.base else None

    @property
    def all_attrs(self):
        return (self.base_type.all_attrs if self.base else []) + self.attrs

    @property
    def cpp_base(self):
        return self.base or "Zol::Entity"

    @property
    def has_list(self):
        """Role subclasses keep their reactors on the list of their PortGroupRole part."""
        return self.base is None

    @property
    def list_owner(self):
        return self.base_type.list_owner if self.base else self

    @property
    def collections(self):
        return [a for a in self.attrs if a.kind in ("collection", "value-collection")]

    @property
    def child_attrs(self):
        """The attributes whose values are child entities with stream adapters of
        their own (contained entities, keyed collections of entities), in id order."""
        return [a for a in self.attrs if a.kind in ("contained", "collection")]

    @property
    def key_attr(self):
        """The attribute a collection member is keyed by: its first constructor parameter."""
        return None if self.ctor[0] == "name" else self.attr(self.ctor[0])

    @property
    def key_type(self):
        return "Zol::Name" if self.key_attr is None else self.key_attr.vtype

    @property
    def key_expr(self):
        return "entityName()" if self.key_attr is None else self.key_attr.name + "()"

    def ctor_params(self):
        out = []
        for p in self.ctor:
            if p == "name":
                out.append(("Zol::Name", "name"))
            else:
                out.append((self.attr(p).param, p))
        return out

    def is_a(self, name):
        """True when this type is `name` or derives from it."""
        return self.name == name or (self.base is not None and self.base_type.is_a(name))

    @property
    def kinds_of(self):
        """This type and every type derived from it: what a reference to it may hold."""
        return [t for t in self.schema.types.values() if t.is_a(self.name)]

    @property
    def member_of(self):
        """The collections that hold members of this type."""
        return [a for t in self.schema.types.values() for a in t.attrs
                if a.kind == "collection" and a.vtype == self.name]

    # Flow-out state ----------------------------------------------------------
    @property
    def has_flow_out(self):
        """Its own flow-out class: every type but a role subclass with nothing of its own
        to keep, which uses its base's."""
        return self.base is None or self.dirty_word1

    @property
    def flow_out_type(self):
        """The type whose flow-out class this type's adapter makes."""
        return self if self.has_flow_out else self.base_type.flow_out_type

    @property
    def flow_words(self):
        """The flow-out bit words this type's class adds: [(word, [(bit, attr), ...])].
        Word 0 starts with isNondestructing (attr None); a role subclass adds word 1
        for its own attributes."""
        own = [a for a in self.attrs if a.flow_bit]
        if self.base is None:
            bits = [None] + own
            word = 0
        else:
            assert self.dirty_word1 or not own, self.name + ": own flow-out bits need +dirty-word1"
            bits, word = own, 1
        assert len(bits) <= 32, self.name + ": flow-out bits past one word"
        return [(word, list(enumerate(bits)))] if self.has_flow_out else []


class Schema:
    def __init__(self, path):
        self.types = {}
        self.enums = []
        self.startup = []
        current = None
        for lineno, raw in enumerate(open(path), 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line.strip():
                continue
            words = line.split()
            where = "%s:%d" % (path, lineno)
            if words[0] == "type":
                current = Type(name=words[1], schema=self)
                options = [w for w in words[2:] if w.startswith("+")]
                rest = [w for w in words[2:] if not w.startswith("+")]
                current.factory = "+factory" in options
                current.by_name = "+by-name" in options
                current.dirty_word1 = "+dirty-word1" in options
                if rest:
                    assert rest[0] == ":" and len(rest) == 3, where
                    current.base, current.fixed = rest[1], rest[2]
                self.types[current.name] = current
            elif words[0] == "enum":
                self.enums.append(words[1])
            elif words[0] == "startup":
                self.startup = words[1:]
            elif words[0] == "ctor":
                current.ctor = words[1:]
            else:
                m = re.fullmatch(r"\s+(\d+)\s+(\w+)\s+([\w-]+)\s+(.+)", line)
                assert m, where
                vtype, *marks = m.group(4).split(" +")
                a = Attr(int(m.group(1)), m.group(2), m.group(3), vtype.strip(), current,
                         frozenset(x.strip() for x in marks))
                assert a.kind in KINDS, where + ": unknown kind " + a.kind
                assert a.marks <= MARKS, where + ": unknown mark"
                current.attrs.append(a)
        assert sorted(self.startup) == sorted(list(self.types) + self.enums), "startup lists every type once"
        for t in self.types.values():
            ids = [a.id for a in t.attrs]
            assert ids == sorted(ids), t.name + ": attributes out of id order"
