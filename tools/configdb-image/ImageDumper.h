// Decodes a database image or container, as the builder writes them, into a stable
// text report, and names every inconsistency with the offset of the field at fault.
#pragma once

#include <optional>
#include <string>

#include "tools/configdb-image/ImageDescription.h"

namespace configdb_image {

enum class ContainerKind { DxeSection, PeiImage, PeiPatches };

struct DumpIssue {
  uint64_t Offset;
  std::string Message;
};

struct DumpedField {
  uint32_t Offset;
  std::string Name;
  uint64_t Value;
};

struct DumpedToken {
  uint32_t Number = 0;  // global token number
  uint32_t Position = 0;
  uint32_t Word = 0;
  std::string Kind;      // "data", "string", "vpd", "hii", "hii-string", or "kind 0x50000000"
  std::string Type;      // "uint8", ..., "bool", "pointer", or "class 3"
  uint16_t MaxSize = 0;  // pointer class
  uint16_t CurrentSize = 0;
  Bytes Value;       // the stored value: size class bytes, or CurrentSize bytes
  std::string Name;  // "Space.Token" when the image has names
  std::optional<uint32_t> ExNumber;
  std::optional<Guid> Space;  // Ex tokens: the token-space GUID
  std::optional<uint32_t> VpdOffset;
  std::u16string VariableName;  // HII kinds
  std::optional<Guid> VariableGuid;
  uint16_t VariableOffset = 0;
  uint32_t VariableAttributes = 0;
  uint8_t VariableFlags = 0;
};

struct DumpedRecord {
  uint64_t Offset;
  uint64_t SkuId;
  uint64_t Qualifier;
  uint32_t RecordSize;
  std::vector<uint32_t> Entries;
};

struct DumpReport {
  std::string Name;       // the file as named on the command line
  std::string ReadError;  // set when the file could not be read; nothing else is then
  uint64_t FileSize = 0;
  ContainerKind Kind = ContainerKind::DxeSection;
  std::string Text;
  std::vector<DumpedField> Header;  // every header field the dump shows, in offset order
  std::vector<Guid> Guids;
  std::vector<DumpIssue> Issues;
  std::vector<DumpedToken> Tokens;
  std::vector<uint64_t> Skus;
  std::vector<DumpedRecord> Records;
  // configdb's own start-up checks on the file: whether they ran, and the name of the
  // one that refused it ("IMAGE_CHECK_EX_PAIRS"), empty when it passes.
  bool DriverChecked = false;
  std::string DriverCheck;
};

// What earlier files of the same dump tell about later ones: the PEI image fixes the
// numbering of the DXE tokens and the extent the PEI patch records may reach.
struct DumpContext {
  std::optional<uint32_t> PeiTokenCount;
  std::optional<uint64_t> PeiExtent;
  std::optional<ContainerKind> ForceKind;  // otherwise taken from the builder's tag
  // The files dumped so far, for the driver's own checks of the later ones.
  std::optional<Bytes> PeiImage;
  std::optional<Bytes> DxeSection;
};

DumpReport DumpImage(const Bytes &File, const std::string &Name, DumpContext &Context);

// The first line of the report's text and its issues section, as --issues-only prints.
std::string FormatIssues(const DumpReport &Report);

// The reports as one JSON document {"files": [...], "issues": N} (format in README.md);
// with IssuesOnly each file keeps only its name, kind, size and issues.
std::string FormatDumpJson(const std::vector<DumpReport> &Reports, bool IssuesOnly);

}  // namespace configdb_image
