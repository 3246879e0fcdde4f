// Whole-file reads with a size limit, for every file a host tool takes as input.
//
// Each kind of input has a limit that follows from its format, so that a wrong path
// (/dev/zero, a disk image, a directory) is refused with a clear error before any work
// starts instead of exhausting memory:
//
//   kPeImageLimit          16 MiB: a PE32+ image lives in a firmware file section,
//                          whose size field has 24 bits
//   kRawSectionLimit       16 MiB - 5 bytes: the data of one RAW section, behind its
//                          4-byte header, within the 24-bit section size
//   kGuidHobDataLimit      65,504 bytes: the data of one GUID HOB, whose 16-bit length
//                          (a multiple of 8, at most 0xFFF8) also covers its 24-byte header
//   kVariableStoreLimit    1 MiB: the text file of a variable store, two hexadecimal
//                          digits a byte: half a MiB of data, more than the variable
//                          region of a platform's flash
//   kDescriptionLimit      16 MiB: a configuration database description
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostsupport {

inline constexpr size_t kPeImageLimit = size_t{16} << 20;
inline constexpr size_t kRawSectionLimit = 0xFFFFFF - 4;
inline constexpr size_t kGuidHobDataLimit = 0xFFF8 - 24;
inline constexpr size_t kVariableStoreLimit = size_t{1} << 20;
inline constexpr size_t kDescriptionLimit = size_t{16} << 20;

struct FileContents {
  std::vector<uint8_t> Bytes;
  // Empty when the read succeeded; otherwise "PATH: reason", the OS reason included.
  std::string Error;
  // The file does not exist (for inputs where that has a meaning of its own).
  bool Absent = false;
  explicit operator bool() const { return Error.empty(); }
};

// Reads the file at Path, which must be a regular file or a device or pipe ending within
// Limit bytes; What names the kind of input in the error ("a PE image").
FileContents ReadFile(const std::string &Path, size_t Limit, std::string_view What);

}  // namespace hostsupport
