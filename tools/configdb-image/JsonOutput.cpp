/*
 * Builds JSON text in one string, placing commas through a stack with one flag per open container.
 * A value or key first passes through Separate, which writes a comma unless it is its container's
 * first; a key then sets AfterKey so that its value gets none. Object, key a, 1, key b, null, end
 * thus gives {"a":1,"b":null}. Callers must pair each Begin with its End and follow each Key with
 * one value.
 */
#include "tools/configdb-image/JsonOutput.h"

#include <cstdio>

namespace configdb_image {

void JsonWriter::Separate() {
  if (AfterKey) {
    AfterKey = false;
    return;
  }
  if (!First.empty()) {
    if (!First.back()) Out += ',';
    First.back() = false;
  }
}

JsonWriter &JsonWriter::BeginObject() {
  Separate();
  // Separate ran before the push, so the comma belongs to the parent container.
  Out += '{';
  First.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::EndObject() {
  Out += '}';
  First.pop_back();
  return *this;
}

JsonWriter &JsonWriter::BeginArray() {
  Separate();
  Out += '[';
  First.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::EndArray() {
  Out += ']';
  First.pop_back();
  return *this;
}

JsonWriter &JsonWriter::Key(const std::string &Name) {
  String(Name);
  Out += ':';
  AfterKey = true;
  return *this;
}

// Bytes outside printable ASCII become \u00XX: the text stays valid JSON whatever the
// bytes were (names and values come from images that may be corrupt).
JsonWriter &JsonWriter::String(const std::string &Text) {
  Separate();
  Out += '"';
  for (unsigned char Char : Text) {
    if (Char == '"' || Char == '\\') {
      Out += '\\';
      Out += (char)Char;
    } else if (Char < 0x20 || Char >= 0x7F) {
      char Escape[8];
      snprintf(Escape, sizeof(Escape), "\\u%04X", Char);
      Out += Escape;
    } else {
      Out += (char)Char;
    }
  }
  Out += '"';
  return *this;
}

JsonWriter &JsonWriter::Number(uint64_t Value) {
  Separate();
  Out += std::to_string(Value);
  return *this;
}

JsonWriter &JsonWriter::Boolean(bool Value) {
  Separate();
  Out += Value ? "true" : "false";
  return *this;
}

JsonWriter &JsonWriter::Null() {
  Separate();
  Out += "null";
  return *this;
}

}  // namespace configdb_image
