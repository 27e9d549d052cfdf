#pragma once
// The first accessible under `obj` (itself included, depth first) that `match` accepts,
// as a new reference, or null: for tests that read a window as a screen reader does.
#include <atk/atk.h>

#include <functional>

namespace testing_support {

inline AtkObject* FindAccessible(AtkObject* obj, const std::function<bool(AtkObject*)>& match) {
  if (match(obj)) return ATK_OBJECT(g_object_ref(obj));
  for (gint i = 0; i < atk_object_get_n_accessible_children(obj); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(obj, i);
    AtkObject* found = child ? FindAccessible(child, match) : nullptr;
    if (child) g_object_unref(child);
    if (found) return found;
  }
  return nullptr;
}

}  // namespace testing_support
