// A model of the state a peer learns from an attribute-log stream, folded from
// the decoder's records (AttrLogRecords.h) without the library's readers, so
// that a test can compare what a stream says with the tree that wrote it.
//
// The stream names no types for child entities and no kinds for attributes:
// the oracle takes them from a Schema the test gives (by hand, or derived from
// the schema's tables). What it keeps:
//   - entities by id: type, key (the first constructor value), owner and the
//     owner's attribute, the constructor values after the key;
//   - per entity, the last value of each value attribute, in a text form
//     (bool true/false, numbers in decimal, references as the target's path
//     or null, anything else as hex bytes), and the texts once complete;
//   - members of collections by key, contained children by attribute,
//     interface-map entries by key;
//   - the transaction marks in stream order. A collection's transactionEnd
//     deletes the members not announced since its transactionBegin; an abort
//     drops the attribute's partial text.
#pragma once

#include "support/AttrLogRecords.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// How a type's attribute travels.
enum class AttrKind {
  boolean,    // one byte
  u32,        // 4 bytes
  i32,        // unsized, 4 bytes (enumerations)
  reference,  // unsized, 8-byte entity id
  bytes,      // unsized, any other fixed form (addresses), kept as hex
  text,       // string chunk records
  members,    // child-creation records, delete records with the key
  contained,  // a child-creation record, a delete record without payload
  intfMap,    // key text then bool; delete with the key
};

// How a child-creation record's key reads.
enum class KeyForm { name, ethAddr };

struct AttrSpec {
  AttrKind kind;
  std::string childType;  // members, contained: the child's type id text
};

// Types by their type id text ("Quorvane::VtepRole"). A type's key is its
// first constructor value, in its child-creation and entity-creation records.
// isNondestructing (6) is every type's bool and needs no entry.
struct TypeSpec {
  KeyForm key = KeyForm::name;
  std::map<Zol::AttributeId, AttrSpec> attrs;
};
struct Schema {
  std::map<std::string, TypeSpec> types;
  AttrSpec const* attr(std::string const& type, Zol::AttributeId id) const;
  KeyForm key(std::string const& type) const;
};

struct Mark {
  std::uint64_t entity;
  Zol::AttributeId attr;
  std::uint32_t kind;  // 0 begin, 1 abort, 2 end
};

class StreamOracle {
 public:
  struct Entity {
    std::uint64_t id = 0;
    std::string type;
    std::string key;
    std::uint64_t owner = 0;
    Zol::AttributeId ownerAttr = 0;
    std::map<Zol::AttributeId, std::string> values;  // value attributes and complete texts
    std::map<Zol::AttributeId, std::map<std::string, std::uint64_t>> members;
    std::map<Zol::AttributeId, std::uint64_t> contained;
    std::map<std::string, bool> intf;
    // A text being assembled: its whole length and the bytes so far.
    std::map<Zol::AttributeId, std::pair<std::uint32_t, std::string>> partial;
  };

  explicit StreamOracle(Schema schema) : schema_(std::move(schema)) {}

  // Folds every record, in order. A record the model cannot place (an
  // unknown id, an attribute the schema lacks, a chunk out of order) is
  // counted and listed in anomalies(), never thrown.
  void fold(std::vector<Record> const& records);
  void fold(Bytes const& stream) { fold(decodeRecords(stream)); }

  Entity const* entity(std::uint64_t id) const;
  // The entities with no owner, by key.
  std::vector<Entity const*> roots() const;
  std::string path(std::uint64_t id) const;
  std::vector<Mark> const& marks() const { return marks_; }
  std::vector<std::string> const& anomalies() const { return anomalies_; }
  // How many times each (entity path, attribute) got a value or member record.
  std::map<std::pair<std::string, Zol::AttributeId>, unsigned> const& writes() const {
    return writes_;
  }
  // Child-creation records per child path: a member announced twice shows 2.
  std::map<std::string, unsigned> const& announcements() const { return announcements_; }

  // The expected state, as a test builds it from the tree that wrote the
  // stream: values in the oracle's text forms, references as paths.
  struct Node {
    std::string type;
    std::string key;
    std::map<Zol::AttributeId, std::string> values;
    std::map<Zol::AttributeId, std::vector<Node>> members;
    std::map<Zol::AttributeId, Node> contained;  // a cleared one is absent
    std::map<std::string, bool> intf;
  };
  // Every difference between the model under the root of `root`'s type and
  // key and `root`, one line each, by path; empty when they agree. Values are
  // compared over both sides' attributes, except isNondestructing (6), which
  // is compared only where the node gives it.
  std::vector<std::string> differences(Node const& root) const;

 private:
  void foldOne(Record const& r);
  void creation(Record const& r);
  void childCreation(Record const& r, std::uint64_t owner, AttrSpec const& spec);
  void remove(std::uint64_t owner, AttrSpec const& spec, Zol::AttributeId attr, Cursor& c);
  void erase(std::uint64_t id);
  void anomaly(Record const& r, std::string const& what);
  void diff(Entity const& e, Node const& n, std::string const& at,
            std::vector<std::string>& out) const;
  std::string readKey(Cursor& c, KeyForm form) const;
  std::string render(std::string const& value) const;

  Schema schema_;
  std::map<std::uint64_t, Entity> entities_;
  std::vector<Mark> marks_;
  std::vector<std::string> anomalies_;
  // Members announced since a collection's transactionBegin, by (owner, attr).
  std::map<std::pair<std::uint64_t, Zol::AttributeId>, std::set<std::string>> open_;
  std::map<std::pair<std::string, Zol::AttributeId>, unsigned> writes_;
  std::map<std::string, unsigned> announcements_;
};

} // namespace testsupport
