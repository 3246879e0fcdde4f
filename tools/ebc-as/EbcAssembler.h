// The EBC assembler as a library: source text in, code and data bytes, a listing, a
// symbols map and diagnostics out. The `ebc-as` command, the C compiler's back end and
// tests all go through Assemble(); the syntax is described in tools/ebc-as/README.md.
//
//   ebcasm::Options Opts;
//   Opts.IncludeDirs = {"include"};
//   ebcasm::Assembly A = ebcasm::Assemble(SourceText, "hello.s", Opts);
//   if (!A.Ok()) for (const auto &D : A.Diagnostics) std::cerr << D.Text() << "\n";
//   std::vector<uint8_t> Image = ebcasm::ImageBytes(A, ebcimage::kSubsystemEfiApplication);
//
// Assemble() never throws for bad input and never stops the process: every fault of the
// source is a Diagnostic naming file, line and column. Include files are read through
// Options::ReadFile (the file system by default), so a caller can assemble from memory.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ebc-as/Dialects.h"
#include "tools/ebc-image/EbcImageWriter.h"

namespace ebcasm {

struct Diagnostic {
  std::string File;
  unsigned Line = 0;    // 1-based
  unsigned Column = 0;  // 1-based, in bytes
  std::string Message;
  // An include file that cannot be read: a fault of the file system, not of the source.
  bool Unreadable = false;
  // A warning: the source assembled, but a line is probably not what was meant.
  bool Warning = false;
  // "FILE:LINE:COLUMN: error: MESSAGE" ("warning:" for a warning), every byte outside
  // printable ASCII written \xHH
  std::string Text() const;
};

// Reads the file at Path into Contents; false when it cannot be read.
using FileReader = std::function<bool(const std::string &Path, std::string &Contents)>;

// ebc-cc's -O0 code of a long C source runs to several lines of assembly per line of C;
// ebc-as takes the same, so that ebc-cc -S output assembles as ebc-cc itself does.
inline constexpr size_t kMaxSourceLines = size_t{1} << 21;

struct Options {
  // Addresses (labels, `$`, `dq label`) are offsets in the bare output of RawBytes() rather
  // than image RVAs, and no relocation is recorded.
  bool Raw = false;
  // Searched in order after the directory of the including file.
  std::vector<std::string> IncludeDirs;
  // Empty: read from the file system.
  FileReader ReadFile;
  // Lines of all sources together.
  size_t MaxLines = kMaxSourceLines;
  // The dialect of the source; a 'syntax NAME' line changes it for the lines after it.
  Syntax Dialect = Syntax::Ebc;
};

// A label with its address: its RVA in the image, or its offset in the raw output.
struct Symbol {
  std::string Name;
  uint32_t Address = 0;
};

// One source line as assembled, by reference into its Assembly (ListingBytes() and
// ListingSource() give the bytes and the text): the bytes are those the line produced
// (none for a label, a reserve or a directive without output); Note names the sizes the
// assembler chose for the line.
struct ListingLine {
  uint32_t Address = 0;
  uint32_t File = 0;  // index in Assembly::Files
  unsigned Line = 0;
  int Section = 0;  // 0 the bytes are in Image.Code, 1 in Image.Data
  uint32_t BytesAt = 0, ByteCount = 0;
  size_t SourceAt = 0;  // the line's text in Assembly::SourceText
  uint32_t SourceSize = 0;
  std::string Note;
};

struct Assembly {
  ebcimage::EbcImageContents Image;     // .text, .data, zero fill, entry point, relocated addresses
  std::vector<Symbol> Symbols;          // every label, sorted by address then name
  std::vector<ListingLine> Listing;     // in source order, included files in place
  std::vector<Diagnostic> Diagnostics;  // empty when the source assembled
  std::vector<Diagnostic> Warnings;     // lines that assembled but are probably not what was meant
  std::vector<std::string> Files;       // the source and each include file read, in the order read
  std::string SourceText;               // the text of every line listed, one after another
  bool Raw = false;
  bool Ok() const { return Diagnostics.empty(); }
};

// Limits that keep any input bounded in time and memory.
inline constexpr size_t kMaxOutputBytes = 16u << 20;  // code plus data (plus reserved space in raw output)
// Code, data and reserved space together, leaving room for the headers and relocations
// under the largest image the loaders take (ebcimage::kMaxImageSize).
inline constexpr size_t kMaxLoadedBytes = 240u << 20;
inline constexpr size_t kMaxSourceBytes = 16u << 20;  // each source or include file read from disk
inline constexpr unsigned kMaxIncludeDepth = 16;
inline constexpr unsigned kMaxExpressionDepth = 64;

Assembly Assemble(std::string_view Source, const std::string &FileName, const Options &Opts = {});

// The PE32+ EBC image of an assembly made without Options::Raw.
std::vector<uint8_t> ImageBytes(const Assembly &A, uint16_t Subsystem);
// The bare output of an assembly made with Options::Raw: the code, then the data from the
// next multiple of 16 bytes (nothing after the code when there is no data), then the
// reserved space as zero bytes (RawZeroFillOffset()).
std::vector<uint8_t> RawBytes(const Assembly &A);
// The raw output offset at which data starts (RawBytes() layout).
uint32_t RawDataOffset(size_t CodeSize);
// The raw output offset at which the reserved space starts: the next multiple of 16 after
// the data (where the data would start when there is none).
uint32_t RawZeroFillOffset(size_t CodeSize, size_t DataSize);

// A listing line's bytes and its source text.
std::span<const uint8_t> ListingBytes(const Assembly &A, const ListingLine &L);
std::string_view ListingSource(const Assembly &A, const ListingLine &L);

// "ADDRESS  BYTES  SOURCE  ; chosen sizes", one line per source line; long byte runs
// continue on following lines. Stable, documented in README.md.
std::string FormatListing(const Assembly &A);
// One "XXXXXXXX NAME" line per label after two '#' header lines, sorted by address; the
// second header line identifies Output, the image or raw bytes written for A
// (hostsupport::FormatImageIdentity), so that a map is never applied to another image.
std::string FormatMap(const Assembly &A, std::span<const uint8_t> Output);

}  // namespace ebcasm
