#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Sources/HTTPTypes/HTTPFields.h"

namespace pelk::helpers {

// Header collections to and from text dictionaries (name -> value), and the overlays the client
// libraries make on them. The dictionaries are ordered by name, so conversions are repeatable.
using HTTPFieldDictionary = std::map<std::string, std::string>;

// One field per entry, in the dictionary's order, each value made legal as HTTPField makes it
// (CR, LF, NUL and other controls become spaces). An entry whose name is not a token is left
// out: these dictionaries come from servers and callers, and a name is the one part of a field
// that cannot be made legal, so one bad entry must not stop the process or reach a transport.
http_types::HTTPFields makeHTTPFields(const HTTPFieldDictionary& dictionary);

// The fields as a dictionary: the name as written to the value; a name that comes again takes
// the later value. Names that differ only in letter case stay two entries.
HTTPFieldDictionary dictionary(const http_types::HTTPFields& fields);

// Overlays `other` on `fields`: each of its fields, in order, replaces every field of that name;
// names only `fields` holds stay. For a name `other` holds twice, its last value remains.
void merge(http_types::HTTPFields& fields, const http_types::HTTPFields& other);
http_types::HTTPFields merging(http_types::HTTPFields fields, const http_types::HTTPFields& other);

// Sets one "key=value" item inside a list-valued field whose items are split by `separator`:
// the first item that begins with the new value's key and "=" is replaced, else the value is
// appended; a name without a value gets `value` alone. With "," the value "b=3" on "a=1,b=2"
// gives "a=1,b=3".
void appendOrUpdate(http_types::HTTPFields& fields, const http_types::HTTPField::Name& name, std::string_view value,
                    std::string_view separator);

}  // namespace pelk::helpers
