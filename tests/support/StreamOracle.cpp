// The stream oracle's fold and its comparison with an expected tree.
#include "support/StreamOracle.h"

#include <algorithm>
#include <cstdio>

namespace testsupport {

using Zol::AttributeId;

namespace {

// Two lowercase digits per byte, with `sep` between bytes only: 00 50 56 with ':' gives
// "00:50:56", and without a separator "005056". The loop takes unsigned char so that a byte of
// 0x80 or more is not sign-extended into a longer number, which would not fit b's two digits.
std::string hex(std::string const& bytes, char sep = 0) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    if (sep && !out.empty()) out += sep;
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Folded without a schema entry, as a boolean; diff() compares it only where the expected tree
// names it.
constexpr AttributeId isNondestructingAttr = 6;

} // namespace

// Null for an unknown type as well as for an unknown attribute. The pointer is into the schema's
// own map, so it lives no longer than that entry.
AttrSpec const* Schema::attr(std::string const& type, AttributeId id) const {
  auto t = types.find(type);
  if (t == types.end()) return nullptr;
  auto a = t->second.attrs.find(id);
  return a == t->second.attrs.end() ? nullptr : &a->second;
}

KeyForm Schema::key(std::string const& type) const {
  auto t = types.find(type);
  return t == types.end() ? KeyForm::name : t->second.key;
}

// Keys of both forms become text, so one map type holds the members of every collection. Six raw
// bytes 00 50 56 00 01 01 are stored as "00:50:56:00:01:01", and an expected tree must spell them
// so.
std::string StreamOracle::readKey(Cursor& c, KeyForm form) const {
  return form == KeyForm::ethAddr ? hex(c.bytes(6), ':') : c.str();
}

void StreamOracle::anomaly(Record const& r, std::string const& what) {
  anomalies_.push_back("offset " + std::to_string(r.offset) + ": " + what);
}

// A decode error costs only its own record: it is noted with the record's offset and the next
// record is folded. What the failing record had already changed stays changed.
void StreamOracle::fold(std::vector<Record> const& records) {
  for (Record const& r : records) {
    try {
      foldOne(r);
    } catch (DecodeError const& e) {
      anomaly(r, e.what());
    }
  }
}

StreamOracle::Entity const* StreamOracle::entity(std::uint64_t id) const {
  auto it = entities_.find(id);
  return it == entities_.end() ? nullptr : &it->second;
}

std::vector<StreamOracle::Entity const*> StreamOracle::roots() const {
  std::vector<Entity const*> out;
  // Owner 0 marks a root, so orphans announced by their own entity-creation record are listed here
  // too.
  for (auto const& [id, e] : entities_)
    if (!e.owner) out.push_back(&e);
  return out;
}

// The owners' keys from the root down: a member "pg-0" of root "quorvane" gives "/quorvane/pg-0".
// An id not in the table ends the climb as "#<id>".
std::string StreamOracle::path(std::uint64_t id) const {
  Entity const* e = entity(id);
  if (!e) return "#" + std::to_string(id);
  std::string const own = "/" + e->key;
  return e->owner ? path(e->owner) + own : own;
}

// References are kept as "@<id>" and shown as their target's path.
std::string StreamOracle::render(std::string const& value) const {
  // Resolved only when shown, not when the record is folded, so a reference may arrive before the
  // record that creates its target.
  if (value.size() > 1 && value[0] == '@') return path(std::stoull(value.substr(1)));
  return value;
}

void StreamOracle::foldOne(Record const& r) {
  using namespace Zol::NboAttrLog;
  MsgHeader const& h = r.header;
  Cursor c = r.cursor();
  // Tested before the lookup, as this record is addressed to a fixed id and not to an entity in
  // the table.
  if (h.attrId == entityCreationAttr && h.entityId == entityCreationId) return creation(r);
  std::uint64_t const id = h.entityId.value();
  auto it = entities_.find(id);
  if (it == entities_.end()) return anomaly(r, "record for unknown entity " + std::to_string(id));
  Entity& e = it->second;
  // A negative id means deletion of the same attribute: -265 is looked up in the schema as 265.
  AttributeId const attr = h.attrId < 0 ? -h.attrId : h.attrId;
  // Kind 0 starts a set of seen keys, to which childCreation() adds each key it gets; kind 2
  // erases the members not seen. With pg-0 and pg-1 present, kind 0, a creation of pg-0 and kind 2
  // leave pg-0 alone. Kind 1 drops the set and any half-written text, and erases no member. A kind
  // 2 with no set open erases nothing either.
  if (h.recordTag == transactionMarkerTag) {
    std::uint32_t const kind = c.u32();
    marks_.push_back({id, h.attrId, kind});
    auto const key = std::make_pair(id, h.attrId);
    if (kind == 0) open_[key].clear();
    if (kind == 1) e.partial.erase(h.attrId);
    AttrSpec const* spec = schema_.attr(e.type, h.attrId);
    if (kind == 2 && spec && spec->kind == AttrKind::members && open_.count(key)) {
      std::set<std::string> const& seen = open_[key];
      auto& members = e.members[h.attrId];
      // Collected first, because erase() takes entries out of the very map being walked.
      std::vector<std::uint64_t> gone;
      for (auto const& [k, child] : members)
        if (!seen.count(k)) gone.push_back(child);
      for (std::uint64_t g : gone) erase(g);
    }
    if (kind != 0) open_.erase(key);
    return;
  }
  // From here on a null spec means the non-destructing attribute and nothing else; any other
  // attribute without one is an anomaly.
  AttrSpec const* spec = attr == isNondestructingAttr ? nullptr : schema_.attr(e.type, attr);
  if (!spec && attr != isNondestructingAttr)
    return anomaly(r, e.type + " has no attribute " + std::to_string(attr));
  if (h.recordTag == childCreationTag) {
    if (!spec || (spec->kind != AttrKind::members && spec->kind != AttrKind::contained))
      return anomaly(r, "child-creation record for attribute " + std::to_string(attr));
    return childCreation(r, id, *spec);
  }
  if (h.attrId < 0) return remove(id, *spec, attr, c);
  std::string const at = path(id);
  AttrKind const kind = spec ? spec->kind : AttrKind::boolean;
  switch (kind) {
    case AttrKind::boolean: e.values[attr] = c.u8() ? "true" : "false"; break;
    case AttrKind::u32: e.values[attr] = std::to_string(c.u32()); break;
    case AttrKind::i32: e.values[attr] = std::to_string(c.i32()); break;
    // Id 0 is the null reference; 12 is kept as "@12".
    case AttrKind::reference: {
      std::uint64_t const target = c.u64();
      e.values[attr] = target ? "@" + std::to_string(target) : "null";
      break;
    }
    case AttrKind::bytes: e.values[attr] = hex(c.bytes(c.left())); break;
    case AttrKind::intfMap: {
      std::string const key = c.str();
      e.intf[key] = c.u8() != 0;
      break;
    }
    // Each chunk must start where the text so far ends and repeat its total. A text of 25 bytes
    // may come as offsets 0, 8 and 16, with 8, 8 and 9 bytes; only the last makes it a value. An
    // empty text is complete with its first chunk, as 0 bytes equal a total of 0.
    case AttrKind::text: {
      Chunk const k = c.chunk();
      auto& [total, got] = e.partial[attr];
      // Offset 0 starts afresh and discards a text left half received.
      if (k.offset == 0) {
        total = k.total;
        got.clear();
      } else if (k.offset != got.size() || k.total != total) {
        e.partial.erase(attr);
        return anomaly(r, "text chunk out of order at " + at);
      }
      got += k.bytes;
      if (got.size() > total) {
        e.partial.erase(attr);
        return anomaly(r, "text chunk past its length at " + at);
      }
      // Returning here keeps the partial text and skips the count below, so a text in several
      // chunks counts as one write.
      if (got.size() < total) return;  // not a write yet
      e.values[attr] = got;
      e.partial.erase(attr);
      break;
    }
    case AttrKind::members:
    case AttrKind::contained:
      return anomaly(r, "attribute record for child attribute " + std::to_string(attr));
  }
  // Noted only: the value stored above stays and the write still counts.
  if (!c.atEnd() && kind != AttrKind::text) anomaly(r, "payload left at " + at);
  // Counted by path rather than id, so a member announced again under a new id goes on with the
  // same count.
  ++writes_[{at, attr}];
}

// Type ids (section 1; a role subclass adds its base's), the constructor
// values (section 3, the key first), the entity id (section 4). An id already
// known keeps its state.
void StreamOracle::creation(Record const& r) {
  Cursor c = r.cursor();
  std::vector<std::string> types;
  std::string key;
  std::uint64_t id = 0;
  while (!c.atEnd()) {
    auto [section, length] = c.section();
    // Must precede the subtraction, which would otherwise wrap to a huge `end`.
    if (length > c.left()) throw DecodeError(r.offset, "section past the payload");
    // The bytes that must be left once this section is done: with 40 left and a length of 12, it
    // ends when 28 remain.
    std::size_t const end = c.left() - length;
    if (section == 1)
      while (c.left() > end) types.push_back(c.str());
    // The key's form depends on the type, so section 1 has to come before section 3. The values
    // after the key are not decoded; the skip at the loop's end passes over them, as it does over
    // sections of other numbers.
    if (section == 3 && !types.empty()) key = readKey(c, schema_.key(types[0]));
    if (section == 4) id = c.u64();
    if (c.left() < end) throw DecodeError(r.offset, "section overrun");
    c.bytes(c.left() - end);
  }
  if (types.empty() || !id) return anomaly(r, "entity-creation record without type or id");
  // Only id, type and key are set again, so a known entity also keeps its owner.
  Entity& e = entities_[id];
  e.id = id;
  e.type = types[0];
  e.key = key;
  ++announcements_[path(id)];
}

// The key first, the constructor values, the child's id last. A key already
// present is the same member: it keeps its state under the new id.
void StreamOracle::childCreation(Record const& r, std::uint64_t owner, AttrSpec const& spec) {
  Cursor c = r.cursor();
  std::string const key = readKey(c, schema_.key(spec.childType));
  if (c.left() < 8) return anomaly(r, "child-creation record without the child's id");
  // The constructor values are passed over undecoded, by counting back from the end: with 20 bytes
  // left, 12 are skipped and the last 8 are the id.
  c.bytes(c.left() - 8);
  std::uint64_t const id = c.u64();
  AttributeId const attr = r.header.attrId;
  Entity& o = entities_[owner];
  std::uint64_t old = 0;
  if (spec.kind == AttrKind::members) {
    auto& members = o.members[attr];
    // The earlier id is read before the next line overwrites it; it tells a repeated announcement
    // from a new member.
    if (auto m = members.find(key); m != members.end()) old = m->second;
    members[key] = id;
    // Asked first, since indexing alone would open a set that no marker began.
    if (open_.count({owner, attr})) open_[{owner, attr}].insert(key);
  } else {
    // A single slot has no key to look up, so the held entity's own key decides. The same key is
    // the same entity and its state moves to the new id; another key, as "vs-2" over "vs-1", is a
    // replacement and erases the old one with all below it.
    if (auto m = o.contained.find(attr); m != o.contained.end() && entity(m->second) &&
                                         entity(m->second)->key == key)
      old = m->second;
    else if (m != o.contained.end())
      erase(m->second);
    o.contained[attr] = id;
  }
  // The whole state moves to the new id, and the children, which name their owner by id, are
  // pointed at it; otherwise they would hang below an id no longer in the table.
  if (old && old != id) {
    Entity moved = std::move(entities_[old]);
    entities_.erase(old);
    for (auto& [eid, x] : entities_)
      if (x.owner == old) x.owner = id;
    entities_[id] = std::move(moved);
  }
  Entity& child = entities_[id];
  child.id = id;
  child.type = spec.childType;
  child.key = key;
  child.owner = owner;
  child.ownerAttr = attr;
  // Only now, as the path is made from the key and owner just set.
  ++announcements_[path(id)];
}

// A contained entity is deleted without reading a key, as its slot holds one at most. Deleting an
// absent key or an empty slot changes nothing and is no anomaly.
void StreamOracle::remove(std::uint64_t owner, AttrSpec const& spec, AttributeId attr,
                          Cursor& c) {
  Entity& o = entities_[owner];
  if (spec.kind == AttrKind::contained) {
    if (auto m = o.contained.find(attr); m != o.contained.end()) erase(m->second);
    return;
  }
  if (spec.kind == AttrKind::intfMap) {
    o.intf.erase(c.str());
    return;
  }
  auto& members = o.members[attr];
  auto m = members.find(readKey(c, schema_.key(spec.childType)));
  if (m != members.end()) erase(m->second);
}

// The entity, its descendants, and its place in its owner.
void StreamOracle::erase(std::uint64_t id) {
  auto it = entities_.find(id);
  if (it == entities_.end()) return;
  // Gathered before any is erased, as the recursion changes the table being walked.
  std::vector<std::uint64_t> below;
  for (auto const& [eid, x] : entities_)
    if (x.owner == id) below.push_back(eid);
  for (std::uint64_t b : below) erase(b);
  // Looked up again rather than trusting an iterator from before the recursion.
  it = entities_.find(id);
  if (auto o = entities_.find(it->second.owner); o != entities_.end()) {
    AttributeId const attr = it->second.ownerAttr;
    auto& members = o->second.members[attr];
    // The place is vacated only if it still names this id; an entity that has taken the same key
    // under another id keeps it.
    if (auto m = members.find(it->second.key); m != members.end() && m->second == id)
      members.erase(m);
    if (auto m = o->second.contained.find(attr); m != o->second.contained.end() && m->second == id)
      o->second.contained.erase(m);
  }
  entities_.erase(it);
}

std::vector<std::string> StreamOracle::differences(Node const& root) const {
  std::vector<std::string> out;
  std::string const at = "/" + root.key;
  Entity const* found = nullptr;
  // Type and key must both match. Other roots in the stream are not reported, and of several
  // matches the last one counts.
  for (Entity const* e : roots())
    if (e->key == root.key && e->type == root.type) found = e;
  if (!found)
    out.push_back(at + ": no such root in the stream");
  else
    diff(*found, root, at, out);
  return out;
}

void StreamOracle::diff(Entity const& e, Node const& n, std::string const& at,
                        std::vector<std::string>& out) const {
  if (e.type != n.type) out.push_back(at + ": type " + e.type + ", expected " + n.type);
  std::set<AttributeId> attrs;
  // The union of both sides' attributes is compared, so a value present on one side alone shows up
  // as "(none)" on the other.
  for (auto const& [a, v] : e.values)
    if (a != isNondestructingAttr || n.values.count(a)) attrs.insert(a);
  for (auto const& [a, v] : n.values) attrs.insert(a);
  for (AttributeId a : attrs) {
    auto got = e.values.find(a);
    auto want = n.values.find(a);
    // The stream's references are rendered as paths here, so the expected tree must hold them as
    // paths too, such as "/quorvane/pg-0".
    std::string const g = got == e.values.end() ? "(none)" : render(got->second);
    std::string const w = want == n.values.end() ? "(none)" : want->second;
    if (g != w) out.push_back(at + " " + std::to_string(a) + ": '" + g + "', expected '" + w + "'");
  }
  for (auto const& [a, p] : e.partial)
    out.push_back(at + " " + std::to_string(a) + ": text left half written");
  std::set<AttributeId> colls;
  // An empty map counts as no collection: erase() leaves one behind, and even makes one when it
  // looks up a contained entity's attribute.
  for (auto const& [a, m] : e.members)
    if (!m.empty()) colls.insert(a);
  for (auto const& [a, m] : n.members) colls.insert(a);
  for (AttributeId a : colls) {
    static std::map<std::string, std::uint64_t> const none;
    auto gm = e.members.find(a);
    auto const& got = gm == e.members.end() ? none : gm->second;
    std::map<std::string, Node const*> want;
    if (auto nm = n.members.find(a); nm != n.members.end())
      for (Node const& c : nm->second) want[c.key] = &c;
    // One line for the member; its subtree is not listed.
    for (auto const& [k, id] : got)
      if (!want.count(k)) out.push_back(at + "/" + k + ": member not expected");
    for (auto const& [k, node] : want) {
      auto g = got.find(k);
      if (g == got.end()) {
        out.push_back(at + "/" + k + ": member missing");
      } else if (Entity const* c = entity(g->second)) {
        diff(*c, *node, at + "/" + k, out);
      }
    }
  }
  std::set<AttributeId> slots;
  for (auto const& [a, id] : e.contained) slots.insert(a);
  for (auto const& [a, c] : n.contained) slots.insert(a);
  for (AttributeId a : slots) {
    auto g = e.contained.find(a);
    auto w = n.contained.find(a);
    std::string const where = at + " " + std::to_string(a);
    if (w == n.contained.end()) {
      out.push_back(where + ": contained entity not expected");
    } else if (g == e.contained.end() || !entity(g->second)) {
      out.push_back(where + ": contained entity missing");
    } else {
      Entity const& c = *entity(g->second);
      // A wrong key does not end the comparison: the entity's contents are still compared, under
      // the key the stream gave it.
      if (c.key != w->second.key) out.push_back(where + ": key " + c.key + ", expected " + w->second.key);
      diff(c, w->second, at + "/" + c.key, out);
    }
  }
  if (e.intf != n.intf) out.push_back(at + ": interface map differs");
}

} // namespace testsupport
