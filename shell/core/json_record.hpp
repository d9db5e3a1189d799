#pragma once
// Reading whole records on top of the primitive readers: an object by field name, or an array by
// position, with the same fixed failure texts. Lists and maps of records too.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/json_read.hpp"

namespace shell::json {

// "invalid length {n}, expected {expected}"
inline std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

enum class Presence {
  Required,   // must be there in both forms
  Optional,   // may be left out of an object (reads as empty); an array still needs its position
  Defaulted,  // may be left out of either form; an array may end before it
};

template <class T>
struct Field {
  std::string_view name;
  Presence presence;
  Result<void> (*read)(const json& value, T& out);
};

// Moves a primitive reader's value into a field, or passes its failure on.
template <class V>
Result<void> assign(V& field, Result<V> read) {
  if (!read) return fail(std::move(read.error()));
  field = std::move(*read);
  return {};
}

// An object: keys are matched exactly, unknown ones skipped, each known value read in the
// object's key order; then the first required field missing, in field order, fails the read.
// An array: element i is field i. Anything else: "invalid type: {}, expected struct {name}".
// `out` holds the defaults of the fields that may be left out.
template <class T, std::size_t N>
Result<T> read_record(const json& value, std::string_view name, const std::array<Field<T>, N>& fields, T out = T{}) {
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name != it.key()) continue;
        if (auto r = fields[i].read(it.value(), out); !r) return fail(std::move(r.error()));
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && fields[i].presence == Presence::Required) return fail(missing_field(fields[i].name));
    return out;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.size()) {
        if (fields[i].presence == Presence::Defaulted) continue;
        return fail(invalid_length(i, "struct " + std::string(name) + " with " + std::to_string(N) + " elements"));
      }
      if (auto r = fields[i].read(value[i], out); !r) return fail(std::move(r.error()));
    }
    if (value.size() > N) return fail(invalid_length(value.size(), "fewer elements in array"));
    return out;
  }
  return fail(invalid_type(value, "struct " + std::string(name)));
}

// A JSON array of records, each read by `reader`.
template <class Reader>
auto read_list(const json& value, Reader reader) -> Result<std::vector<typename decltype(reader(value))::value_type>> {
  using T = typename decltype(reader(value))::value_type;
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = reader(element);
    if (!item) return fail(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return out;
}

// A JSON object from text keys to records, each value read by `reader`.
template <class Reader>
auto read_map(const json& value, Reader reader)
    -> Result<std::map<std::string, typename decltype(reader(value))::value_type>> {
  using T = typename decltype(reader(value))::value_type;
  if (!value.is_object()) return fail(invalid_type(value, "a map"));
  std::map<std::string, T> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto item = reader(it.value());
    if (!item) return fail(std::move(item.error()));
    out.emplace(it.key(), std::move(*item));
  }
  return out;
}

}  // namespace shell::json
