// Reads a TOML image description (format in README.md) into a Description.
#pragma once

#include <string>

#include "tools/configdb-image/ImageDescription.h"

namespace configdb_image {

// Throws DescriptionError naming the source, line and field at fault, as in
// "board.toml:12: tokens[3].default: value 300 does not fit UINT8".
Description ParseDescription(const std::string &Text, const std::string &SourceName);
Description ReadDescriptionFile(const std::string &Path);

}  // namespace configdb_image
