#pragma once

#include <cstddef>
#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Sources/HTTPTypes/HTTPField.h"

namespace pelk::http_types {

class HTTPFieldSequence;

// The ordered header fields of a message. Several fields may share a name; by-name questions go
// through a per-name index that is built on the first such question and kept current while
// fields are only appended.
//
// A value: copies share one storage object until one of them changes, and the change is made
// on a copy of the storage when it is shared. Positions and links are 16-bit, so a collection
// holds at most 65,534 fields.
//
// Fatal (the process stops): a position outside the collection, a pseudo-header name (":path")
// entering it, more than 65,534 fields.
//
// Thread-safety: a value belongs to one thread at a time; copies sharing a storage may be read
// on different threads. The one change ever made to a shared storage, building its index, is
// made under the storage's own mutex.
class HTTPFields {
 private:
  struct Entry {
    HTTPField field;
    // The position of the next field of the same canonical name, or endMark.
    std::uint16_t next;
  };

 public:
  static constexpr std::size_t maxCount = 65534;
  static constexpr std::uint16_t endMark = 65535;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = HTTPField;
    using difference_type = std::ptrdiff_t;
    using pointer = const HTTPField*;
    using reference = const HTTPField&;

    const_iterator() = default;
    reference operator*() const noexcept { return entry_->field; }
    pointer operator->() const noexcept { return &entry_->field; }
    reference operator[](difference_type n) const noexcept { return entry_[n].field; }
    const_iterator& operator++() noexcept {
      ++entry_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      auto old = *this;
      ++entry_;
      return old;
    }
    const_iterator& operator--() noexcept {
      --entry_;
      return *this;
    }
    const_iterator operator--(int) noexcept {
      auto old = *this;
      --entry_;
      return old;
    }
    const_iterator& operator+=(difference_type n) noexcept {
      entry_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) noexcept {
      entry_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) noexcept { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) noexcept { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) noexcept { return i -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) noexcept { return a.entry_ - b.entry_; }
    friend bool operator==(const_iterator a, const_iterator b) noexcept { return a.entry_ == b.entry_; }
    friend auto operator<=>(const_iterator a, const_iterator b) noexcept { return a.entry_ <=> b.entry_; }

   private:
    friend class HTTPFields;
    explicit const_iterator(const Entry* entry) : entry_(entry) {}
    const Entry* entry_ = nullptr;
  };
  using iterator = const_iterator;
  using value_type = HTTPField;
  using size_type = std::size_t;

  HTTPFields();
  // Each pair becomes a field built by the text constructor (made legal), in order.
  HTTPFields(std::initializer_list<std::pair<HTTPField::Name, std::string_view>> fields);
  explicit HTTPFields(std::span<const HTTPField> fields);
  explicit HTTPFields(const std::vector<HTTPField>& fields) : HTTPFields(std::span<const HTTPField>(fields)) {}
  // `field` `count` times; a negative count gives an empty collection.
  HTTPFields(const HTTPField& field, int count);
  // Copies share the storage; there is no moved-from state, so a move is a copy.
  HTTPFields(const HTTPFields&);
  HTTPFields& operator=(const HTTPFields&);
  ~HTTPFields();

  // Trailer fields as a header decoder delivers them; throws HTTPParsedFields::ParsingError.
  static HTTPFields fromParsedTrailers(std::span<const HTTPField> fields);

  std::size_t size() const noexcept;
  bool empty() const noexcept { return size() == 0; }
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  const HTTPField& operator[](std::size_t position) const;

  // Changes by position.
  void set(std::size_t position, HTTPField field);
  void reserve(std::size_t count);
  void append(HTTPField field);
  void insert(std::size_t position, HTTPField field);
  void insert(std::size_t position, std::span<const HTTPField> fields);
  void replaceSubrange(std::size_t first, std::size_t last, std::span<const HTTPField> fields);
  HTTPField remove(std::size_t position);
  void removeSubrange(std::size_t first, std::size_t last);
  void removeFirst(std::size_t count = 1);
  HTTPField removeLast();
  void removeAll(bool keepingCapacity = false);
  void removeAll(const std::function<bool(const HTTPField&)>& shouldBeRemoved);
  void swapAt(std::size_t i, std::size_t j);
  // Moves the fields for which `belongsInSecondPartition` holds behind the others (in no kept
  // order) and returns the position of the first of them.
  std::size_t partition(const std::function<bool(const HTTPField&)>& belongsInSecondPartition);

  // By name, compared by canonical name.
  // The values of the name's fields joined with ", " ("; " for "cookie"), or nothing.
  std::optional<std::string> value(const HTTPField::Name& name) const;
  // Replaces the name's fields with one holding `value` (a "cookie" value split at each "; "
  // into one field per piece); nothing removes them all.
  void setValue(const HTTPField::Name& name, std::optional<std::string_view> value);
  std::vector<std::string> values(const HTTPField::Name& name) const;
  void setValues(const HTTPField::Name& name, const std::vector<std::string>& values);
  std::vector<HTTPField> fields(const HTTPField::Name& name) const;
  // The name's fields replaced position by position: surplus old ones go, surplus new ones are
  // appended. The given fields are expected to carry `name`.
  void setFields(const HTTPField::Name& name, std::span<const HTTPField> fields);
  bool contains(const HTTPField::Name& name) const;
  HTTPFieldSequence sequence(const HTTPField::Name& name) const;

  // "[(field: Name: value, next: N), ...]".
  std::string description() const;

  // Equal when every name has the same fields in the same order (strategy and stored value);
  // the order across names and the names' spelling take no part. The hash follows this.
  bool operator==(const HTTPFields& other) const;
  std::size_t hashValue() const;

 private:
  friend class HTTPFieldSequence;
  struct _Storage;
  struct IndexRange {
    std::uint16_t first;
    std::uint16_t last;
  };
  // Canonical name to the positions of its first and last field.
  using Index = std::unordered_map<std::string, IndexRange>;

  void makeUnique();
  // The index, built first when absent. Stays valid while the storage is shared.
  const Index& ensureIndex() const;
  std::uint16_t firstPosition(const HTTPField::Name& name) const;
  const Entry& entry(std::size_t position) const;
  // Appends to a storage this collection alone holds.
  void appendUnique(HTTPField field);
  void replaceNameFields(const HTTPField::Name& name, std::vector<HTTPField> fields);
  void removeName(const HTTPField::Name& name);

  // Counted in the storage, not by std::shared_ptr, whose use_count() reads the count without
  // ordering: a collection that finds itself the only owner must also see every other owner's
  // last use of the storage before it changes it in place.
  boost::intrusive_ptr<_Storage> storage_;
};

}  // namespace pelk::http_types

template <>
struct std::hash<pelk::http_types::HTTPFields> {
  std::size_t operator()(const pelk::http_types::HTTPFields& fields) const { return fields.hashValue(); }
};

// Coded as a list of fields in order. Decoding refuses a pseudo-header field, and a list longer
// than a collection holds.
template <>
struct nlohmann::adl_serializer<pelk::http_types::HTTPFields> {
  static pelk::http_types::HTTPFields from_json(const nlohmann::json& json);
  // For nlohmann::json and nlohmann::ordered_json, which keeps the keys in the order written.
  template <class Json>
  static void to_json(Json& json, const pelk::http_types::HTTPFields& fields);
};
