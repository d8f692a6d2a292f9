/*
 * Keeps a message's ordered header fields in a reference-counted storage that copies share until
 * one changes it, then copies it. Each entry carries a link to the next field of the same
 * canonical name, and a lazily built index maps each name to its first and last position, so
 * by-name reads walk a chain instead of scanning. Appends at the end keep index and links current;
 * any other change drops the index and the next by-name read rebuilds it under the storage's
 * mutex. JSON coding and the equality and hash, which compare per-name chains, all read through
 * that index.
 */
#include "Sources/HTTPTypes/HTTPFields.h"

#include <algorithm>
#include <boost/container_hash/hash.hpp>
#include <boost/smart_ptr/intrusive_ref_counter.hpp>
#include <mutex>
#include <nlohmann/json.hpp>

#include "Platform/Core/DecodingError.h"
#include "Sources/HTTPTypes/FatalError.h"
#include "Sources/HTTPTypes/HTTPFieldSequence.h"
#include "Sources/HTTPTypes/JSONCoding.h"

namespace pelk::http_types {

// The shared storage. `fields` of a shared storage never changes; `index` (and with it the
// entries' `next` links) may be built while shared, under `mutex`. Absent `index` means the
// links carry no meaning until the next build.
// Its count reads with acquire and drops with release ordering (Boost's thread-safe counter).
struct HTTPFields::_Storage : boost::intrusive_ref_counter<_Storage, boost::thread_safe_counter> {
  std::vector<Entry> fields;
  // Starts as an empty index rather than absent, so a new collection needs no build before its
  // first by-name read.
  std::optional<Index> index = Index{};
  std::mutex mutex;

  // Returns a fresh storage with its own unlocked mutex, holding the fields, their links and the
  // index as they stand.
  boost::intrusive_ptr<_Storage> copy() {
    boost::intrusive_ptr<_Storage> copied(new _Storage);
    // The entries too under the lock: another owner may be writing their links as it builds the
    // index.
    std::lock_guard lock(mutex);
    copied->fields = fields;
    copied->index = index;
    return copied;
  }
};

namespace {

bool isPseudo(const HTTPField& field) { return field.name().isPseudo(); }

void refusePseudo(const HTTPField& field) {
  if (isPseudo(field)) fatalError("pseudo header field in HTTPFields");
}

void requireCount(std::size_t count) {
  // 65,535 is endMark, so positions 0 to 65,533 are the most a 16-bit link can name.
  if (count > HTTPFields::maxCount) fatalError("HTTPFields holds at most 65,534 fields");
}

}  // namespace

HTTPFields::HTTPFields() : storage_(new _Storage) {}
HTTPFields::HTTPFields(const HTTPFields&) = default;
HTTPFields& HTTPFields::operator=(const HTTPFields&) = default;
HTTPFields::~HTTPFields() = default;

HTTPFields::HTTPFields(std::initializer_list<std::pair<HTTPField::Name, std::string_view>> fields) : HTTPFields() {
  for (const auto& [name, value] : fields) append(HTTPField(name, value));
}

HTTPFields::HTTPFields(std::span<const HTTPField> fields) : HTTPFields() {
  for (const auto& field : fields) append(field);
}

HTTPFields::HTTPFields(const HTTPField& field, int count) : HTTPFields() {
  for (int i = 0; i < count; ++i) append(field);
}

std::size_t HTTPFields::size() const noexcept { return storage_->fields.size(); }

HTTPFields::const_iterator HTTPFields::begin() const noexcept { return const_iterator(storage_->fields.data()); }

HTTPFields::const_iterator HTTPFields::end() const noexcept {
  return const_iterator(storage_->fields.data() + storage_->fields.size());
}

const HTTPFields::Entry& HTTPFields::entry(std::size_t position) const {
  // Every position-taking call passes here, so an out-of-range position stops the process rather
  // than reading past the vector.
  if (position >= size()) fatalError("HTTPFields position out of range");
  return storage_->fields[position];
}

const HTTPField& HTTPFields::operator[](std::size_t position) const { return entry(position).field; }

void HTTPFields::makeUnique() {
  // The count is read with acquire ordering, so finding 1 also means every other owner's last
  // reads of this storage are visible before it is changed in place.
  if (storage_->use_count() != 1) storage_ = storage_->copy();
}

// Const yet writes the links and index of a possibly shared storage; the mutex makes that the only
// change a shared storage ever sees.
const HTTPFields::Index& HTTPFields::ensureIndex() const {
  _Storage& storage = *storage_;
  std::lock_guard lock(storage.mutex);
  if (!storage.index) {
    Index index;
    // Positions are walked upward, so each chain runs in position order. Example: names a, b, a
    // give index a:{0,2}, b:{1,1}, entry 0's next 2, the others endMark.
    for (std::size_t p = 0; p < storage.fields.size(); ++p) {
      const auto position = static_cast<std::uint16_t>(p);
      // Every link is reset first, since links left from before the index was dropped carry no
      // meaning.
      storage.fields[p].next = endMark;
      const auto [found, inserted] =
          index.try_emplace(storage.fields[p].field.name().canonicalName(), IndexRange{position, position});
      if (!inserted) {
        storage.fields[found->second.last].next = position;
        found->second.last = position;
      }
    }
    storage.index = std::move(index);
  }
  return *storage.index;
}

std::uint16_t HTTPFields::firstPosition(const HTTPField::Name& name) const {
  const Index& index = ensureIndex();
  const auto found = index.find(name.canonicalName());
  return found == index.end() ? endMark : found->second.first;
}

void HTTPFields::appendUnique(HTTPField field) {
  refusePseudo(field);
  _Storage& storage = *storage_;
  requireCount(storage.fields.size() + 1);
  const auto position = static_cast<std::uint16_t>(storage.fields.size());
  // Without an index the links are stale anyway and the next build will set this one, so only a
  // present index is kept current.
  if (storage.index) {
    const auto [found, inserted] =
        storage.index->try_emplace(field.name().canonicalName(), IndexRange{position, position});
    if (!inserted) {
      storage.fields[found->second.last].next = position;
      found->second.last = position;
    }
  }
  storage.fields.push_back(Entry{std::move(field), endMark});
}

void HTTPFields::set(std::size_t position, HTTPField field) {
  // An unchanged field returns before makeUnique, so a shared storage is not copied for nothing.
  if (entry(position).field == field) return;
  makeUnique();
  Entry& target = storage_->fields[position];
  // Same canonical name keeps the chains and index valid; a different one moves the entry to
  // another chain, so the index is dropped.
  if (target.field.name() != field.name()) {
    refusePseudo(field);
    storage_->index.reset();
  }
  target.field = std::move(field);
}

void HTTPFields::reserve(std::size_t count) {
  makeUnique();
  storage_->fields.reserve(count);
  if (storage_->index) storage_->index->reserve(count);
}

void HTTPFields::append(HTTPField field) {
  makeUnique();
  appendUnique(std::move(field));
}

void HTTPFields::insert(std::size_t position, HTTPField field) {
  // A one-element array lets the single field go through the span overload.
  const HTTPField one[] = {std::move(field)};
  insert(position, one);
}

void HTTPFields::insert(std::size_t position, std::span<const HTTPField> fields) {
  replaceSubrange(position, position, fields);
}

void HTTPFields::replaceSubrange(std::size_t first, std::size_t last, std::span<const HTTPField> fields) {
  if (first > last || last > size()) fatalError("HTTPFields range out of range");
  makeUnique();
  // Inserting at the end is an append, which keeps the index current instead of dropping it.
  if (first == size()) {
    for (const auto& field : fields) appendUnique(field);
    return;
  }
  // Every field is checked before anything changes, and the count is checked on the size after the
  // swap, so replacing 2 fields with 3 adds only 1.
  for (const auto& field : fields) refusePseudo(field);
  requireCount(size() - (last - first) + fields.size());
  storage_->index.reset();
  auto& entries = storage_->fields;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(first),
                entries.begin() + static_cast<std::ptrdiff_t>(last));
  std::vector<Entry> inserted;
  inserted.reserve(fields.size());
  // Entries enter with endMark links; dropping the index above means the next by-name read
  // rebuilds them.
  for (const auto& field : fields) inserted.push_back(Entry{field, endMark});
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(first), inserted.begin(), inserted.end());
}

HTTPField HTTPFields::remove(std::size_t position) {
  HTTPField removed = entry(position).field;
  removeSubrange(position, position + 1);
  return removed;
}

void HTTPFields::removeSubrange(std::size_t first, std::size_t last) {
  if (first > last || last > size()) fatalError("HTTPFields range out of range");
  // Since first <= last <= size, this means an empty range at the end, returned from before the
  // storage is copied.
  if (first == size()) return;
  makeUnique();
  storage_->index.reset();
  auto& entries = storage_->fields;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(first),
                entries.begin() + static_cast<std::ptrdiff_t>(last));
}

void HTTPFields::removeFirst(std::size_t count) {
  if (count > size()) fatalError("cannot remove more fields than HTTPFields holds");
  removeSubrange(0, count);
}

HTTPField HTTPFields::removeLast() {
  if (empty()) fatalError("cannot remove the last field of empty HTTPFields");
  return remove(size() - 1);
}

void HTTPFields::removeAll(bool keepingCapacity) {
  if (keepingCapacity) {
    removeSubrange(0, size());
  } else {
    // A fresh storage leaves any copies sharing the old one untouched and drops its capacity.
    storage_.reset(new _Storage);
  }
}

void HTTPFields::removeAll(const std::function<bool(const HTTPField&)>& shouldBeRemoved) {
  std::vector<HTTPField> kept;
  // The kept fields are gathered first and then written back over the front positions; set skips a
  // field already in place, so a collection losing only its tail fields is rewritten only where it
  // differs.
  for (const auto& field : *this) {
    if (!shouldBeRemoved(field)) kept.push_back(field);
  }
  if (kept.size() == size()) return;
  for (std::size_t i = 0; i < kept.size(); ++i) set(i, std::move(kept[i]));
  removeSubrange(kept.size(), size());
}

void HTTPFields::swapAt(std::size_t i, std::size_t j) {
  if (i == j) {
    // Called only for its range check.
    entry(i);
    return;
  }
  HTTPField first = entry(i).field;
  set(i, entry(j).field);
  set(j, std::move(first));
}

// Two indices close in from both ends; a second-partition field found from the left is swapped
// with a first-partition field found from the right. Example: T,F,T,F, where T belongs second:
// swap 0 and 3 to get F,F,T,T, then the indices meet at 2, which is returned.
std::size_t HTTPFields::partition(const std::function<bool(const HTTPField&)>& belongsInSecondPartition) {
  std::size_t low = 0;
  std::size_t high = size();
  while (true) {
    while (true) {
      if (low == high) return low;
      if (belongsInSecondPartition((*this)[low])) break;
      ++low;
    }
    while (true) {
      --high;
      if (low == high) return low;
      if (!belongsInSecondPartition((*this)[high])) break;
    }
    swapAt(low, high);
    ++low;
  }
}

std::optional<std::string> HTTPFields::value(const HTTPField::Name& name) const {
  std::uint16_t position = firstPosition(name);
  if (position == endMark) return std::nullopt;
  // Example: two "accept" fields "a" and "b" give "a, b"; two "cookie" fields give "a; b".
  const std::string_view separator = name.canonicalName() == "cookie" ? "; " : ", ";
  std::string joined;
  for (bool first = true; position != endMark; position = storage_->fields[position].next, first = false) {
    if (!first) joined += separator;
    joined += storage_->fields[position].field.value();
  }
  return joined;
}

void HTTPFields::setValue(const HTTPField::Name& name, std::optional<std::string_view> value) {
  if (!value) {
    removeName(name);
    return;
  }
  std::vector<HTTPField> fields;
  // Example: "x=1; y=2" gives fields "x=1" and "y=2"; "x=1; " gives "x=1" and an empty piece. Each
  // piece is still made legal by the text constructor.
  if (name.canonicalName() == "cookie") {
    // Each cookie in a field of its own, as HTTP/2 lets a sender split them, empty pieces kept.
    std::string_view rest = *value;
    while (true) {
      const std::size_t separator = rest.find("; ");
      fields.emplace_back(name, rest.substr(0, separator));
      if (separator == std::string_view::npos) break;
      rest = rest.substr(separator + 2);
    }
  } else {
    fields.emplace_back(name, *value);
  }
  replaceNameFields(name, std::move(fields));
}

std::vector<std::string> HTTPFields::values(const HTTPField::Name& name) const {
  std::vector<std::string> result;
  for (auto position = firstPosition(name); position != endMark; position = storage_->fields[position].next) {
    result.push_back(storage_->fields[position].field.value());
  }
  return result;
}

void HTTPFields::setValues(const HTTPField::Name& name, const std::vector<std::string>& values) {
  std::vector<HTTPField> fields;
  fields.reserve(values.size());
  for (const auto& value : values) fields.emplace_back(name, value);
  replaceNameFields(name, std::move(fields));
}

std::vector<HTTPField> HTTPFields::fields(const HTTPField::Name& name) const {
  std::vector<HTTPField> result;
  for (auto position = firstPosition(name); position != endMark; position = storage_->fields[position].next) {
    result.push_back(storage_->fields[position].field);
  }
  return result;
}

void HTTPFields::setFields(const HTTPField::Name& name, std::span<const HTTPField> fields) {
  replaceNameFields(name, std::vector<HTTPField>(fields.begin(), fields.end()));
}

bool HTTPFields::contains(const HTTPField::Name& name) const { return firstPosition(name) != endMark; }

HTTPFieldSequence HTTPFields::sequence(const HTTPField::Name& name) const {
  return HTTPFieldSequence(*this, firstPosition(name));
}

void HTTPFields::replaceNameFields(const HTTPField::Name& name, std::vector<HTTPField> fields) {
  makeUnique();
  std::size_t placed = 0;
  std::vector<std::uint16_t> setAside;
  // Existing fields are overwritten in chain order, so surplus old ones are the chain's tail;
  // their positions come out ascending, which the compaction below relies on.
  for (auto position = firstPosition(name); position != endMark; position = storage_->fields[position].next) {
    if (placed < fields.size()) {
      storage_->fields[position].field = std::move(fields[placed++]);
    } else {
      setAside.push_back(position);
    }
  }
  if (!setAside.empty()) {
    auto& entries = storage_->fields;
    std::size_t aside = 0;
    std::size_t kept = 0;
    // One pass moves each kept entry down over the gaps, keeping the order of all other fields.
    for (std::size_t p = 0; p < entries.size(); ++p) {
      if (aside < setAside.size() && setAside[aside] == p) {
        ++aside;
      } else {
        if (kept != p) entries[kept] = std::move(entries[p]);
        ++kept;
      }
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    // Positions shifted, so links and index are dropped; the appends below then leave them for the
    // next rebuild.
    storage_->index.reset();
  }
  // The surplus new fields go to the end, after every other field.
  for (; placed < fields.size(); ++placed) appendUnique(std::move(fields[placed]));
}

void HTTPFields::removeName(const HTTPField::Name& name) {
  makeUnique();
  replaceNameFields(name, {});
}

std::string HTTPFields::description() const {
  // Under the lock: another copy may be building the links this prints.
  std::lock_guard lock(storage_->mutex);
  std::string text = "[";
  bool first = true;
  for (const auto& entry : storage_->fields) {
    if (!first) text += ", ";
    first = false;
    text += "(field: " + entry.field.description() + ", next: " + std::to_string(entry.next) + ")";
  }
  return text + "]";
}

bool HTTPFields::operator==(const HTTPFields& other) const {
  // Copies sharing one storage are equal without building an index.
  if (storage_ == other.storage_) return true;
  const Index& left = ensureIndex();
  const Index& right = other.ensureIndex();
  // Equal name counts, and every left name found on the right, make the two name sets the same.
  if (left.size() != right.size()) return false;
  const auto& leftEntries = storage_->fields;
  const auto& rightEntries = other.storage_->fields;
  for (const auto& [name, range] : left) {
    const auto found = right.find(name);
    if (found == right.end()) return false;
    std::uint16_t l = range.first;
    std::uint16_t r = found->second.first;
    // Chains are compared side by side; if one ends first, l and r differ below, so a name with
    // more fields on one side is unequal.
    for (; l != endMark && r != endMark; l = leftEntries[l].next, r = rightEntries[r].next) {
      if (!(leftEntries[l].field == rightEntries[r].field)) return false;
    }
    if (l != r) return false;
  }
  return true;
}

std::size_t HTTPFields::hashValue() const {
  // Ordered within a name, a sum across names: as equality, blind to how names interleave.
  const Index& index = ensureIndex();
  std::size_t sum = 0;
  // The map's iteration order varies, so the per-name seeds are summed, which gives the same total
  // in any order.
  for (const auto& [name, range] : index) {
    std::size_t seed = std::hash<std::string>{}(name);
    for (auto p = range.first; p != endMark; p = storage_->fields[p].next) {
      const HTTPField& field = storage_->fields[p].field;
      // The canonical name seeds each chain, and each field adds its strategy and stored octets in
      // chain order, the parts equality compares.
      boost::hash_combine(seed, field.indexingStrategy().rawValue);
      boost::hash_combine(seed, field.rawValue().storage());
    }
    sum += seed;
  }
  return sum;
}

}  // namespace pelk::http_types

pelk::http_types::HTTPFields nlohmann::adl_serializer<pelk::http_types::HTTPFields>::from_json(
    const nlohmann::json& json) {
  namespace coding = pelk::http_types::json_coding;
  using pelk::http_types::HTTPField;
  using pelk::http_types::HTTPFields;
  coding::requireArray(json, {});
  // The length is checked before reserve, so an oversized list is refused as a decoding error
  // rather than stopping the process.
  if (json.size() > HTTPFields::maxCount) {
    throw pelk::core::DecodingError::dataCorrupted({}, "More than 65534 HTTP fields");
  }
  HTTPFields fields;
  fields.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    // Each element is decoded with its index passed to the coding helper as a path prefix.
    auto field = coding::prefixed({std::to_string(i)}, [&] { return json[i].get<HTTPField>(); });
    // A pseudo name is refused here as a decoding error; append would otherwise stop the process.
    if (field.name().isPseudo()) {
      throw pelk::core::DecodingError::dataCorrupted({},
                                                     "Pseudo header field \"" + field.description() + "\" disallowed");
    }
    fields.append(std::move(field));
  }
  return fields;
}

template <class Json>
void nlohmann::adl_serializer<pelk::http_types::HTTPFields>::to_json(Json& json,
                                                                     const pelk::http_types::HTTPFields& fields) {
  json = Json::array();
  for (const auto& field : fields) json.push_back(field);
}

// The template is defined in this file, so both JSON types it serves are instantiated here.
template void nlohmann::adl_serializer<pelk::http_types::HTTPFields>::to_json(nlohmann::json&,
                                                                              const pelk::http_types::HTTPFields&);
template void nlohmann::adl_serializer<pelk::http_types::HTTPFields>::to_json(nlohmann::ordered_json&,
                                                                              const pelk::http_types::HTTPFields&);
