// What an assembly is written as: the image, the raw bytes, the listing and the map.
#include <cstdio>

#include "tools/ebc-as/EbcAssembler.h"
#include "tools/host-support/ImageIdentity.h"
#include "tools/host-support/Printable.h"

namespace ebcasm {
namespace {

// Sets both the width of the byte column and the address step between continuation lines.
constexpr size_t kListingBytesPerLine = 8;

std::string Hex8(uint32_t Value) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof(Buffer), "%08X", Value);
  return Buffer;
}

// Each byte takes three characters, and the column is padded to 24: three bytes give 9 characters
// and 15 spaces. That keeps the source text aligned.
std::string ByteColumn(std::span<const uint8_t> Bytes, size_t From) {
  std::string Out;
  for (size_t I = From; I < Bytes.size() && I < From + kListingBytesPerLine; I++) {
    char Buffer[4];
    std::snprintf(Buffer, sizeof(Buffer), "%02X ", Bytes[I]);
    Out += Buffer;
  }
  Out.resize(3 * kListingBytesPerLine, ' ');
  return Out;
}

}  // namespace

std::string Diagnostic::Text() const {
  return hostsupport::Printable((File.empty() ? std::string("ebc-as") : File) + ":" + std::to_string(Line) + ":" +
                                std::to_string(Column) + (Warning ? ": warning: " : ": error: ") + Message);
}

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16, 17 becomes 32.
uint32_t RawDataOffset(size_t CodeSize) { return static_cast<uint32_t>((CodeSize + 15) / 16 * 16); }

// With 20 bytes of code and 5 of data, data starts at 32, ends at 37, and the zero fill starts at
// 48.
uint32_t RawZeroFillOffset(size_t CodeSize, size_t DataSize) {
  return RawDataOffset(RawDataOffset(CodeSize) + DataSize);
}

std::vector<uint8_t> ImageBytes(const Assembly &A, uint16_t Subsystem) {
  // A copy, so that setting the subsystem leaves the assembly itself unchanged.
  ebcimage::EbcImageContents Contents = A.Image;
  Contents.Subsystem = Subsystem;
  return ebcimage::WriteEbcImage(Contents);
}

std::vector<uint8_t> RawBytes(const Assembly &A) {
  std::vector<uint8_t> Out = A.Image.Code;
  if (!A.Image.Data.empty()) {
    // Padding is added only when data follows; code alone keeps its exact size.
    Out.resize(RawDataOffset(Out.size()), 0);
    Out.insert(Out.end(), A.Image.Data.begin(), A.Image.Data.end());
  }
  // A single resize supplies both the alignment gap and the reserved bytes.
  if (A.Image.ZeroFill != 0)
    Out.resize(RawZeroFillOffset(A.Image.Code.size(), A.Image.Data.size()) + A.Image.ZeroFill, 0);
  return Out;
}

std::span<const uint8_t> ListingBytes(const Assembly &A, const ListingLine &L) {
  const std::vector<uint8_t> &In = L.Section == 0 ? A.Image.Code : A.Image.Data;
  return std::span<const uint8_t>(In).subspan(L.BytesAt, L.ByteCount);
}

std::string_view ListingSource(const Assembly &A, const ListingLine &L) {
  return std::string_view(A.SourceText).substr(L.SourceAt, L.SourceSize);
}

std::string FormatListing(const Assembly &A) {
  std::string Out = A.Raw ? "; ebc-as listing: ADDRESS (offset in the raw output)  BYTES  SOURCE  ; [sizes chosen]\n"
                          : "; ebc-as listing: ADDRESS (RVA in the image)  BYTES  SOURCE  ; [sizes chosen]\n";
  const std::string *File = nullptr;
  for (const ListingLine &L : A.Listing) {
    // Names are compared, not indexes, and the heading appears again when the listing returns from
    // an include to the outer file.
    if (File == nullptr || A.Files[L.File] != *File) {
      File = &A.Files[L.File];
      Out += "; file " + *File + "\n";
    }
    std::span<const uint8_t> LineBytes = ListingBytes(A, L);
    Out += Hex8(L.Address) + "  " + ByteColumn(LineBytes, 0) + " ";
    Out += ListingSource(A, L);
    if (!L.Note.empty()) Out += "  ; [" + L.Note + "]";
    Out += "\n";
    // Bytes past the eighth get lines of their own: 20 bytes at 1000h are listed at 1000h, 1008h
    // and 1010h. No source follows there, so the padding is trimmed.
    for (size_t From = kListingBytesPerLine; From < LineBytes.size(); From += kListingBytesPerLine) {
      std::string Bytes = ByteColumn(LineBytes, From);
      while (!Bytes.empty() && Bytes.back() == ' ') Bytes.pop_back();
      Out += Hex8(static_cast<uint32_t>(L.Address + From)) + "  " + Bytes + "\n";
    }
  }
  return Out;
}

std::string FormatMap(const Assembly &A, std::span<const uint8_t> Output) {
  std::string Out =
      A.Raw ? "# ebc-as symbols: offset in the raw output, label\n" : "# ebc-as symbols: RVA in the image, label\n";
  // Identifies the image by Output, so the caller has to pass the bytes that belong to this map.
  Out += hostsupport::FormatImageIdentity(hostsupport::IdentifyImage(Output)) + "\n";
  for (const Symbol &S : A.Symbols) Out += Hex8(S.Address) + " " + S.Name + "\n";
  return Out;
}

}  // namespace ebcasm
