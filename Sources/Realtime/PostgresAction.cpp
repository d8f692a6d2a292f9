/*
 * Turns a "postgres_changes" message into a typed change and gives uniform access to the fields
 * every case shares. decodePostgresChange first collects the integer ids, then reads "data"
 * through a JSONFieldReader rooted at "data", so every error path below starts there. Each helper
 * throws as soon as a field is missing or of the wrong kind. Only once every field has been read
 * is the event type used to pick the case. AnyAction's accessors visit whichever case the variant
 * holds.
 */
#include "Sources/Realtime/PostgresAction.h"

#include "Platform/Core/DecodingError.h"
#include "Sources/Realtime/JSONFieldReader.h"
#include "Sources/Realtime/RealtimeError.h"

namespace pelk::realtime {

namespace {

using helpers::AnyJSON;
using helpers::JSONObject;

// An optional object member: absent or null is an empty object.
JSONObject objectOrEmpty(const JSONFieldReader& reader, std::string_view key) {
  // find gives null when the key is absent, and a JSON null counts the same, so an INSERT without
  // "old_record" still decodes.
  const AnyJSON* value = reader.find(key);
  if (value == nullptr || value->isNil()) return {};
  if (const JSONObject* object = value->objectIfPresent()) return *object;
  // Any other kind, such as an array or a string, is a typeMismatch at the member's path, e.g.
  // data/record.
  throw core::DecodingError(core::DecodingError::Kind::typeMismatch, reader.pathTo(key),
                            "Expected to decode Dictionary<String, AnyJSON> but found " + jsonKindName(*value) +
                                " instead.");
}

std::vector<Column> readColumns(const JSONFieldReader& reader) {
  const helpers::JSONArray& array = reader.requiredArray("columns");
  std::vector<Column> columns;
  columns.reserve(array.size());
  for (std::size_t index = 0; index < array.size(); ++index) {
    // Each element gets its own path, e.g. data/columns/2 for the third, so a missing "name" there
    // reports that position.
    std::vector<std::string> path = reader.pathTo("columns");
    path.push_back(std::to_string(index));
    const JSONFieldReader column(array[index], std::move(path));
    columns.push_back(Column{column.requiredString("name"), column.requiredString("type")});
  }
  return columns;
}

// A missing or non-string value already fails in requiredString; text that is not ISO 8601 fails
// here as dataCorrupted, with the text in the message.
helpers::Date readDate(const JSONFieldReader& reader, std::string_view key) {
  const std::string text = reader.requiredString(key);
  if (auto date = helpers::Date::fromISO8601(text)) return *date;
  throw core::DecodingError::dataCorrupted(reader.pathTo(key), "Invalid date format: " + text);
}

}  // namespace

const std::vector<Column>& AnyAction::columns() const {
  // All three cases have members named columns, commitTimestamp and rawMessage, so one generic
  // lambda serves them all; the reference lives as long as this AnyAction.
  return std::visit([](const auto& change) -> const std::vector<Column>& { return change.columns; }, action);
}

const helpers::Date& AnyAction::commitTimestamp() const {
  return std::visit([](const auto& change) -> const helpers::Date& { return change.commitTimestamp; }, action);
}

const RealtimeMessageV2& AnyAction::rawMessage() const {
  return std::visit([](const auto& change) -> const RealtimeMessageV2& { return change.rawMessage; }, action);
}

PostgresChange decodePostgresChange(const RealtimeMessageV2& message) {
  // Checked directly on the payload so that the keyNotFound path is just "data".
  auto data = message.payload.find("data");
  if (data == message.payload.end()) {
    throw core::DecodingError(core::DecodingError::Kind::keyNotFound, {"data"}, "No value associated with key \"data\".");
  }

  PostgresChange change;
  auto ids = message.payload.find("ids");
  if (ids != message.payload.end()) {
    if (const helpers::JSONArray* array = ids->second.arrayIfPresent()) {
      for (const AnyJSON& id : *array) {
        if (auto integer = id.intValue()) change.ids.push_back(*integer);
      }
    }
  }

  const JSONFieldReader reader(data->second, {"data"});
  const std::string type = reader.requiredString("type");
  JSONObject record = objectOrEmpty(reader, "record");
  JSONObject oldRecord = objectOrEmpty(reader, "old_record");
  std::vector<Column> columns = readColumns(reader);
  // Every field is read before the type is looked at, so a message with an unknown type and a bad
  // date throws DecodingError, not RealtimeError.
  const helpers::Date commitTimestamp = readDate(reader, "commit_timestamp");

  // UPDATE keeps both records, DELETE only the old one and INSERT only the new one; the record not
  // used is dropped. The whole message is copied into the case as rawMessage.
  if (type == "UPDATE") {
    change.action.action =
        UpdateAction{std::move(columns), commitTimestamp, std::move(record), std::move(oldRecord), message};
  } else if (type == "DELETE") {
    change.action.action = DeleteAction{std::move(columns), commitTimestamp, std::move(oldRecord), message};
  } else if (type == "INSERT") {
    change.action.action = InsertAction{std::move(columns), commitTimestamp, std::move(record), message};
  } else {
    // Matching is case-sensitive, so "insert" lands here.
    throw RealtimeError("Unknown event type: " + type);
  }
  return change;
}

}  // namespace pelk::realtime
