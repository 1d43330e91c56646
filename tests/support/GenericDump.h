// The canonical dump of a tree of entities, made through generic interfaces
// alone: it knows no generated class, so it prints two trees of any types in
// one form, and two trees are equal exactly when their dumps are.
//
// Every attribute the type object lists (but the framework's own), by name,
// read by id or walked by iterator, in its text form: collection members and
// contained children indented below their owner, members sorted by key, so
// that the order in which a side happened to insert them does not count. An
// entity reference prints as the type and full name of the entity it names,
// never its text form, whose serial differs from process to process; the
// entities referred to from outside the tree (orphans such as a role) are
// dumped after it, each once, by full name.
#pragma once

#include <Zol/Entity>
#include <Zol/Ptr>

#include <string>
#include <vector>

namespace testsupport {

// The dump of the tree below `root`, then of the entities outside it that it
// refers to. O(attributes of the tree, with members sorted per collection).
std::string genericDump(Zol::Entity& root);

// The root among `roots` whose type is named `typeName` (qualified), or null:
// how a receiving side finds the tree to dump among the entities its peer
// announced. O(roots).
Zol::Ptr<Zol::Entity> rootOfType(std::vector<Zol::Ptr<Zol::Entity>> const& roots,
                                 char const* typeName);

} // namespace testsupport
