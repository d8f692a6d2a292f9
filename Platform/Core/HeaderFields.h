#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelk::core {

// HTTP header fields in the order they were added or received. Names compare without regard to
// ASCII case; a name may occur more than once (Set-Cookie). A plain value type: not thread-safe.
class HeaderFields {
 public:
  using Field = std::pair<std::string, std::string>;

  HeaderFields() = default;
  HeaderFields(std::initializer_list<Field> fields) : fields_(fields) {}

  // The first value under `name`, or nothing.
  std::optional<std::string> value(std::string_view name) const;
  // Every value under `name`, in order.
  std::vector<std::string> values(std::string_view name) const;
  bool contains(std::string_view name) const;

  // Appends a field, keeping any earlier ones of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of that name with one field at the place of the first.
  void set(std::string name, std::string value);
  // Removes every field of that name.
  void remove(std::string_view name);

  bool empty() const noexcept { return fields_.empty(); }
  std::size_t size() const noexcept { return fields_.size(); }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }

  static bool namesEqual(std::string_view a, std::string_view b) noexcept;

 private:
  std::vector<Field> fields_;
};

}  // namespace pelk::core
