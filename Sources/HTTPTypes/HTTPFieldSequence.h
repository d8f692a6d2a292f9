#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "Sources/HTTPTypes/HTTPFields.h"

namespace pelk::http_types {

// The fields of one name, in order, walked along the collection's per-name links. Holds a copy
// of the collection (sharing its storage), so later changes to the original do not reach it.
//
// Thread-safety: a plain value.
class HTTPFieldSequence {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = HTTPField;
    using difference_type = std::ptrdiff_t;
    using pointer = const HTTPField*;
    using reference = const HTTPField&;

    Iterator() = default;
    reference operator*() const { return (*fields_)[position_]; }
    pointer operator->() const { return &(*fields_)[position_]; }
    Iterator& operator++() {
      position_ = fields_->entry(position_).next;
      return *this;
    }
    Iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.position_ == b.position_; }

   private:
    friend class HTTPFieldSequence;
    Iterator(const HTTPFields* fields, std::uint16_t position) : fields_(fields), position_(position) {}
    const HTTPFields* fields_ = nullptr;
    std::uint16_t position_ = HTTPFields::endMark;
  };

  Iterator begin() const { return Iterator(&fields_, start_); }
  Iterator end() const { return Iterator(&fields_, HTTPFields::endMark); }

 private:
  friend class HTTPFields;
  HTTPFieldSequence(HTTPFields fields, std::uint16_t start) : fields_(std::move(fields)), start_(start) {}

  HTTPFields fields_;
  std::uint16_t start_;
};

}  // namespace pelk::http_types
