// Tables that pair each value with the name of its macro, built from one X-macro list so
// that a value and its name cannot drift apart.
#pragma once

#include <cstddef>

namespace hostsupport {

template <typename T>
struct NamedValue {
  T Value;
  const char *Name;
};

// The X of a list whose entries are macro names: {MACRO, "MACRO"}.
#define HOSTSUPPORT_NAMED_VALUE(Name) {Name, #Name},

// The name of Value in Table, or null.
template <typename T, size_t N>
const char *FindName(const NamedValue<T> (&Table)[N], T Value) {
  for (const NamedValue<T> &Entry : Table) {
    if (Entry.Value == Value) return Entry.Name;
  }
  return nullptr;
}

}  // namespace hostsupport
