// The framework's own attributes of every entity, by id and by name: what
// Entity::attributeString and the entity's generic interface both answer.
#pragma once

#include <Zol/Config>

namespace Zol::detail {

struct FrameworkAttr {
  AttributeId id;
  char const* name;
};

inline constexpr FrameworkAttr frameworkAttrs[] = {
    {0, "fwkKey"}, {1, "name"}, {6, "isNondestructing"}, {154, "zolHasAttrLogInterface"}};

// The name of a framework attribute, or null for any other id.
constexpr char const* frameworkAttrName(AttributeId id) noexcept {
  for (FrameworkAttr const& a : frameworkAttrs)
    if (a.id == id) return a.name;
  return nullptr;
}

} // namespace Zol::detail
