#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Sources/Helpers/AnyJSON.h"
#include "Sources/Helpers/Date.h"
#include "Sources/Realtime/PostgresChangeEvent.h"
#include "Sources/Realtime/RealtimeMessageV2.h"

// The typed records a "postgres_changes" message becomes. Plain values, equal when every field
// is (records as JSON objects, dates exactly, the raw message as a message); safe to copy between
// threads.

namespace pelk::realtime {

struct Column {
  std::string name;
  std::string type;

  friend bool operator==(const Column&, const Column&) = default;
};

struct InsertAction {
  static constexpr PostgresChangeEvent eventType = PostgresChangeEvent::insert;

  std::vector<Column> columns;
  helpers::Date commitTimestamp;
  helpers::JSONObject record;
  RealtimeMessageV2 rawMessage;

  // Decodes `record` as T with the shared decoder; its core::DecodingError passes on.
  template <class T>
  T decodeRecord() const {
    return record.decode<T>();
  }

  friend bool operator==(const InsertAction&, const InsertAction&) = default;
};

struct UpdateAction {
  static constexpr PostgresChangeEvent eventType = PostgresChangeEvent::update;

  std::vector<Column> columns;
  helpers::Date commitTimestamp;
  helpers::JSONObject record;
  helpers::JSONObject oldRecord;
  RealtimeMessageV2 rawMessage;

  template <class T>
  T decodeRecord() const {
    return record.decode<T>();
  }
  template <class T>
  T decodeOldRecord() const {
    return oldRecord.decode<T>();
  }

  friend bool operator==(const UpdateAction&, const UpdateAction&) = default;
};

struct DeleteAction {
  static constexpr PostgresChangeEvent eventType = PostgresChangeEvent::delete_;

  std::vector<Column> columns;
  helpers::Date commitTimestamp;
  helpers::JSONObject oldRecord;
  RealtimeMessageV2 rawMessage;

  template <class T>
  T decodeOldRecord() const {
    return oldRecord.decode<T>();
  }

  friend bool operator==(const DeleteAction&, const DeleteAction&) = default;
};

// Any one change; equal only to the same case with an equal record.
struct AnyAction {
  static constexpr PostgresChangeEvent eventType = PostgresChangeEvent::all;

  std::variant<InsertAction, UpdateAction, DeleteAction> action;

  const std::vector<Column>& columns() const;
  const helpers::Date& commitTimestamp() const;
  const RealtimeMessageV2& rawMessage() const;

  friend bool operator==(const AnyAction&, const AnyAction&) = default;
};

// A "postgres_changes" message made typed: the ids of the server bindings it is for, and the
// change.
struct PostgresChange {
  std::vector<std::int64_t> ids;
  AnyAction action;
};

// Turns a "postgres_changes" message into its change. The payload's "ids" gives every element
// that is a JSON integer, in order (other elements, or a missing or mistyped "ids", give none).
// Throws core::DecodingError when "data" is missing, not an object, lacks "type", "columns" or
// "commit_timestamp", or holds an unreadable date; RealtimeError "Unknown event type: <type>"
// for a type other than "INSERT", "UPDATE", "DELETE" (exact).
PostgresChange decodePostgresChange(const RealtimeMessageV2& message);

}  // namespace pelk::realtime
