// A small writer of JSON text for the tools' machine-readable output: objects, arrays,
// strings (escaped, so that any byte of an image or a file name is safe to print),
// integers and booleans, written in order with the commas placed for the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace configdb_image {

class JsonWriter {
 public:
  JsonWriter &BeginObject();
  JsonWriter &EndObject();
  JsonWriter &BeginArray();
  JsonWriter &EndArray();
  // The name of the next member of the enclosing object.
  JsonWriter &Key(const std::string &Name);
  JsonWriter &String(const std::string &Text);
  JsonWriter &Number(uint64_t Value);
  JsonWriter &Boolean(bool Value);
  JsonWriter &Null();
  // The document written so far, with a final newline.
  std::string Text() const { return Out + "\n"; }

 private:
  void Separate();
  std::string Out;
  std::vector<bool> First;  // per open container: nothing written in it yet
  bool AfterKey = false;
};

}  // namespace configdb_image
