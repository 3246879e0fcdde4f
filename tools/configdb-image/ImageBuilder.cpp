/*
 * Lays out the PEI and DXE database images of a Description, with the patch records for its SKUs,
 * and prints the map of token numbers. BuildImages checks the description, splits the tokens by
 * phase and runs one ImageWriter for each. A writer reserves its tables, places every token's
 * value in the body, the string pool or the zero-fill area, and turns these places into offsets
 * only in Finish, when the size of each area is known. Patch entries are computed against the
 * finished image, so they can be asked for only after Build.
 */
#include "tools/configdb-image/ImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "configdb/database/DatabaseImage.h"
#include "tools/configdb-image/JsonOutput.h"
#include "tools/host-support/FileReader.h"

namespace configdb_image {

const Guid DatabaseSignature = PCD_DB_SIGNATURE_GUID_INIT;

namespace {

constexpr uint32_t MaxExtent = MaxImageExtent;

// "board.toml:12: tokens[3].ex: ..." as far as the source and line are known.
std::string Located(const Description &Input, int Line, const std::string &Field, const std::string &Message) {
  std::string Where = Input.SourceName;
  if (!Where.empty() && Line > 0) Where += ":" + std::to_string(Line);
  return (Where.empty() ? "" : Where + ": ") + Field + ": " + Message;
}

[[noreturn]] void Fail(const Description &Input, int Line, const std::string &Field, const std::string &Message) {
  throw DescriptionError(Located(Input, Line, Field, Message));
}

// An image of Total bytes where at most Limit fit. Every image carries the SKU list, so
// the list is blamed when the image would fit without it, the tokens otherwise.
[[noreturn]] void TooLarge(const Description &Input, Phase Image, size_t Total, size_t Limit, const char *Why) {
  // The list is an 8-byte count followed by 8 bytes per SKU: three SKUs take 24 + 8 = 32 bytes,
  // the figure shown in the message.
  size_t SkuListBytes = 8 * Input.Skus.size();
  std::string Message = std::string("the ") + (Image == Phase::Pei ? "PEI" : "DXE") + " image needs " +
                        std::to_string(Total) + " bytes, " + std::to_string(SkuListBytes + 8) + " of them for the " +
                        std::to_string(Input.Skus.size()) + " SKUs; at most " + std::to_string(Limit) + " " + Why;
  Fail(Input, 0, Total - SkuListBytes <= Limit ? "skus" : "tokens", Message);
}

std::string TokenField(size_t Index, const std::string &Key) {
  return "tokens[" + std::to_string(Index) + "]" + (Key.empty() ? "" : "." + Key);
}

// Writes Value low byte first over bytes that exist already; Out must reach at least Offset +
// Width. Bits above Width bytes are dropped.
void Put(Bytes &Out, size_t Offset, uint64_t Value, unsigned Width) {
  for (unsigned Index = 0; Index < Width; Index++) Out[Offset + Index] = (uint8_t)(Value >> (8 * Index));
}

// AlignUp(13, 8) is 16 and AlignUp(16, 8) stays 16. Alignment must not be 0.
size_t AlignUp(size_t Value, size_t Alignment) { return (Value + Alignment - 1) / Alignment * Alignment; }

bool AllZero(const Bytes &Value) {
  return std::all_of(Value.begin(), Value.end(), [](uint8_t Byte) { return Byte == 0; });
}

// Where a piece of an image lies before the layout is final: the body (header, tables,
// descriptors, values) has final offsets; the string pool follows the body and the
// zero-fill area follows the image proper.
struct Location {
  enum AreaKind { Body, Pool, ZeroFill } Area = Body;
  // Counts from the start of its own area until Resolve adds where that area begins.
  uint32_t Offset = 0;
};

// What PlaceToken leaves for Finish and PatchEntries. Token is an index into the description, not
// a token number. Storage stays unset for VPD tokens, whose value is not in the image, so it must
// not be resolved for them; CheckDescription refuses their SKU values for that reason too.
struct PlacedToken {
  size_t Token;
  uint32_t Word;        // kind, size class and BOOLEAN bits; the offset comes from Target
  Location Target;      // what the word's offset names
  Location Storage;     // the value bytes (for HII: the default and cache)
  uint32_t Size;        // bytes of storage
  uint32_t PairOffset;  // pointer tokens: the SIZE_PAIR, in the body
};

// One image in the making. PlaceNames comes first, then Build, and after that Body, the sizes,
// RunTimeImage and PatchEntries are valid. Input and Order are held by reference and must outlive
// the writer.
class ImageWriter {
 public:
  ImageWriter(const Description &Input, Phase Image, const std::vector<size_t> &Order, uint32_t FirstNumber,
              uint32_t PeiTokenCount)
      : Input(Input), Image(Image), Order(Order), FirstNumber(FirstNumber) {
    // The header's space is taken first, as zeros, so that tables start behind it; Finish fills it
    // in when all offsets and counts are known.
    Body.assign(sizeof(PCD_DB_IMAGE), 0);
    PeiCount = PeiTokenCount;
  }

  void Build() {
    size_t Count = Order.size();
    std::vector<size_t> ExTokens;
    // Every GUID the image needs is collected before the GUID table is reserved, as the table
    // cannot grow once others follow it. Later calls of GuidIndex must only find entries; one that
    // added a GUID would give an index past the table.
    for (size_t Token : Order) {
      if (Input.Tokens[Token].ExNumber) ExTokens.push_back(Token);
      if (Input.Tokens[Token].Kind == StorageKind::Hii || Input.Tokens[Token].Kind == StorageKind::HiiString) {
        GuidIndex(Input.Tokens[Token].Hii.VendorGuid);
      }
    }
    for (size_t Token : ExTokens) GuidIndex(Input.Spaces[Input.Tokens[Token].Space].SpaceGuid);
    WordTable = Reserve(4 * Count, 4);
    ExTable = Reserve(8 * ExTokens.size(), 4);
    GuidTable = Reserve(16 * Guids.size(), 8);
    size_t Pointers = std::count_if(Order.begin(), Order.end(),
                                    [&](size_t Token) { return Input.Tokens[Token].Type == ValueType::Pointer; });
    PairTable = Reserve(4 * Pointers, 4);
    SkuTable = Reserve(8 + 8 * Input.Skus.size(), 8);
    // An offset of 0 means no name table. It cannot be a real one, because the header lies there.
    NameTable = Input.IncludeNames ? Reserve(8 * Count, 4) : 0;

    for (size_t Index = 0; Index < Guids.size(); Index++) {
      Bytes Raw = GuidBytes(Guids[Index]);
      std::copy(Raw.begin(), Raw.end(), Body.begin() + GuidTable + 16 * Index);
    }
    Put(Body, SkuTable, Input.Skus.size(), 8);
    for (size_t Index = 0; Index < Input.Skus.size(); Index++)
      Put(Body, SkuTable + 8 + 8 * Index, Input.Skus[Index], 8);
    // Advances by one 4-byte pair per pointer token, in the order of the token words, and so uses
    // up exactly the Pointers entries reserved above.
    uint32_t NextPair = PairTable;
    for (size_t Position = 0; Position < Count; Position++) {
      Placed.push_back(PlaceToken(Order[Position], NextPair));
    }
    struct ExEntry {
      uint32_t Number, Token, Guid;
    };
    std::vector<ExEntry> Entries;
    for (size_t Token : ExTokens) {
      const configdb_image::Token &Item = Input.Tokens[Token];
      size_t Position = std::find(Order.begin(), Order.end(), Token) - Order.begin();
      // An Ex entry carries the token's global number, not its position: with three PEI tokens,
      // FirstNumber is 4 for the DXE image and its token at position 2 is number 6.
      Entries.push_back(
          {*Item.ExNumber, (uint32_t)(FirstNumber + Position), GuidIndex(Input.Spaces[Item.Space].SpaceGuid)});
    }
    // Ascending sorts by GUID index first and by number within one GUID. An order that matches
    // neither branch leaves the entries as the tokens come.
    if (Input.ExOrder == ExTableOrder::Ascending) {
      std::sort(Entries.begin(), Entries.end(), [](const ExEntry &Left, const ExEntry &Right) {
        return std::tie(Left.Guid, Left.Number) < std::tie(Right.Guid, Right.Number);
      });
    } else if (Input.ExOrder == ExTableOrder::ReverseTokenOrder) {
      std::reverse(Entries.begin(), Entries.end());
    }
    for (size_t Index = 0; Index < Entries.size(); Index++) {
      Put(Body, ExTable + 8 * Index, Entries[Index].Number, 4);
      Put(Body, ExTable + 8 * Index + 4, Entries[Index].Token, 2);
      Put(Body, ExTable + 8 * Index + 6, Entries[Index].Guid, 2);
    }
    Finish();
  }

  // The image proper followed by the zero-fill bytes.
  Bytes RunTimeImage() const {
    // Before Finish runs both sizes are 0, so this is of use only on a finished image.
    Bytes Out = Body;
    Out.resize(ImageSize + ZeroFillSize, 0);
    return Out;
  }

  // The entries of the record for Sku: one per byte that the SKU's values change.
  std::vector<uint32_t> PatchEntries(uint64_t Sku) const {
    // The comparison is always with the image as built from the defaults, so each SKU's entries
    // stand alone and do not build on another SKU's.
    Bytes Current = RunTimeImage();
    std::vector<uint32_t> Entries;
    auto Patch = [&](uint32_t Offset, uint8_t Byte) {
      // The top byte is the new value and the low 24 bits are its offset: byte 0x05 at 0x123 gives
      // 0x05000123. A byte that already has the right value gets no entry.
      if (Current[Offset] != Byte) Entries.push_back((uint32_t)Byte << 24 | Offset);
    };
    for (const PlacedToken &Item : Placed) {
      const Token &Source = Input.Tokens[Item.Token];
      auto Found = Source.SkuValues.find(Sku);
      if (Found == Source.SkuValues.end()) continue;
      uint32_t At = Resolve(Item.Storage);
      // A value shorter than the default changes only its own bytes; what lies behind it stays as
      // it was, and the length patched below tells where the value ends.
      for (size_t Index = 0; Index < Found->second.size(); Index++) Patch(At + Index, Found->second[Index]);
      if (Source.Type == ValueType::Pointer) {
        uint16_t Length = (uint16_t)Found->second.size();
        // The current length is the second half of the SIZE_PAIR. Going from 5 bytes to 3 gives
        // one entry, as the high byte is 0 in both.
        Patch(Item.PairOffset + 2, (uint8_t)Length);
        Patch(Item.PairOffset + 3, (uint8_t)(Length >> 8));
      }
    }
    return Entries;
  }

  uint32_t ImageSize = 0;
  uint32_t ZeroFillSize = 0;
  Bytes Body;

 private:
  // Appends zeroed space to the body and returns its offset. The order of the calls in Build is
  // thus the order of the tables, and earlier offsets stay valid as the body grows.
  uint32_t Reserve(size_t Size, size_t Alignment) {
    size_t Offset = AlignUp(Body.size(), Alignment);
    Body.resize(Offset + Size, 0);
    return (uint32_t)Offset;
  }

  Location Allocate(Location::AreaKind Area, const Bytes &Content, size_t Alignment) {
    // For the zero-fill area only the size is counted; its bytes are not stored in Body, and
    // RunTimeImage adds them.
    if (Area == Location::ZeroFill) {
      ZeroSize = AlignUp(ZeroSize, Alignment);
      Location At{Area, (uint32_t)ZeroSize};
      ZeroSize += Content.size();
      return At;
    }
    Bytes &Target = Area == Location::Pool ? Pool : Body;
    size_t Offset = AlignUp(Target.size(), Alignment);
    Target.resize(Offset, 0);
    Target.insert(Target.end(), Content.begin(), Content.end());
    return Location{Area, (uint32_t)Offset};
  }

  // A value: the zero-fill area takes it when every byte is zero.
  Location PlaceValue(Location::AreaKind Area, const Bytes &Content) {
    // Size & -Size is the lowest set bit of the size, here held between 1 and 8: 12 bytes are
    // aligned to 4, 24 to 8, 5 to 1.
    size_t Alignment = std::min<size_t>(8, std::max<size_t>(1, Content.size() & -Content.size()));
    return Allocate(AllZero(Content) ? Location::ZeroFill : Area, Content, Alignment);
  }

  // Equal names share one copy in the pool. Token values do not come through here, because a SKU
  // patch changes the bytes of one token in place and would change every token that shared them.
  uint32_t PoolString(const Bytes &Content, size_t Alignment) {
    auto Found = PoolStrings.find(Content);
    if (Found != PoolStrings.end()) return Found->second;
    uint32_t Offset = Allocate(Location::Pool, Content, Alignment).Offset;
    PoolStrings.emplace(Content, Offset);
    return Offset;
  }

  uint32_t AsciiName(const std::string &Name) {
    Bytes Content(Name.begin(), Name.end());
    Content.push_back(0);
    return PoolString(Content, 1);
  }

  uint16_t GuidIndex(const Guid &Value) {
    auto Found = std::find(Guids.begin(), Guids.end(), Value);
    if (Found != Guids.end()) return (uint16_t)(Found - Guids.begin());
    Guids.push_back(Value);
    return (uint16_t)(Guids.size() - 1);
  }

  PlacedToken PlaceToken(size_t Index, uint32_t &NextPair) {
    const Token &Item = Input.Tokens[Index];
    bool Pointer = Item.Type == ValueType::Pointer;
    // The size is the full capacity, for a pointer token its MaxSize, whatever the length of its
    // default.
    PlacedToken Out{Index, 0, {}, {}, Pointer ? Item.MaxSize : TypeWidth(Item.Type), 0};
    Bytes Value = Item.Default;
    // Padded to the capacity so that a longer SKU value fits in the same place: a 3-byte default
    // with max_size 8 takes up 8 bytes.
    Value.resize(Out.Size, 0);
    // Indexed by the numeric value of Kind, so the order must follow the enumerators of
    // StorageKind.
    static const uint32_t KindBits[] = {TOKEN_KIND_DATA, TOKEN_KIND_STRING, TOKEN_KIND_VPD, TOKEN_KIND_HII,
                                        TOKEN_KIND_HII_STRING};
    // Pointer tokens leave the size bits at 0, as their sizes are in the SIZE_PAIR. The low bits
    // stay clear for the offset that Finish adds.
    Out.Word = KindBits[(int)Item.Kind] | (Pointer ? 0 : Out.Size << TOKEN_SIZE_SHIFT) |
               (Item.Type == ValueType::Boolean ? TOKEN_BOOLEAN_BIT : 0);
    if (Pointer) {
      Out.PairOffset = NextPair;
      NextPair += 4;
      Put(Body, Out.PairOffset, Item.MaxSize, 2);
      // The pair holds the capacity and then the current length. For a VPD token the length is
      // written as 0, because the description holds no value to measure.
      Put(Body, Out.PairOffset + 2, Item.Kind == StorageKind::Vpd ? 0 : Item.Default.size(), 2);
    }
    switch (Item.Kind) {
      case StorageKind::Data: Out.Storage = Out.Target = PlaceValue(Location::Body, Value); break;
      case StorageKind::String:
        // The token word names this 4-byte cell, and the cell names the string. Its content is
        // written in Finish, when the place of the string is final.
        Out.Target = Allocate(Location::Body, Bytes(4), 4);
        Out.Storage = PlaceValue(Location::Pool, Value);
        PoolFixups.push_back({Out.Target.Offset, Out.Storage});
        break;
      // The descriptor is just the offset in the VPD region, so nothing is placed as Storage and
      // no fixup is needed.
      case StorageKind::Vpd: {
        Bytes Desc(4);
        Put(Desc, 0, Item.VpdOffset, 4);
        Out.Target = Allocate(Location::Body, Desc, 4);
        break;
      }
      case StorageKind::Hii:
      case StorageKind::HiiString: {
        Bytes Name;
        for (char16_t Unit : Item.Hii.VariableName) {
          Name.push_back((uint8_t)Unit);
          Name.push_back((uint8_t)(Unit >> 8));
        }
        Name.insert(Name.end(), {0, 0});
        Bytes Desc(sizeof(HII_VALUE_DESC));
        // Offsets within the pool are final as soon as the string is placed, so the name's offset
        // is written at once; only fields that depend on where an area starts need a fixup.
        Put(Desc, OFFSET_OF(HII_VALUE_DESC, VariableNameOffset), PoolString(Name, 2), 4);
        Put(Desc, OFFSET_OF(HII_VALUE_DESC, VariableGuidIndex), GuidIndex(Item.Hii.VendorGuid), 2);
        Put(Desc, OFFSET_OF(HII_VALUE_DESC, VariableOffset), Item.Hii.Offset, 2);
        Put(Desc, OFFSET_OF(HII_VALUE_DESC, VariableAttributes), Item.Hii.Attributes, 4);
        Desc[OFFSET_OF(HII_VALUE_DESC, VariableFlags)] = Item.Hii.Lock ? HII_VARIABLE_FLAG_LOCK : 0;
        Out.Target = Allocate(Location::Body, Desc, 4);
        // For a plain HII token this field gets the image offset of the default. For an HII string
        // it gets that of a 4-byte cell, which in turn holds the string's offset in the pool.
        uint32_t DefaultField = Out.Target.Offset + OFFSET_OF(HII_VALUE_DESC, DefaultDataOffset);
        if (Item.Kind == StorageKind::Hii) {
          Out.Storage = PlaceValue(Location::Body, Value);
          ImageFixups.push_back({DefaultField, Out.Storage});
        } else {
          Location Cell = Allocate(Location::Body, Bytes(4), 4);
          ImageFixups.push_back({DefaultField, Cell});
          Out.Storage = PlaceValue(Location::Pool, Value);
          PoolFixups.push_back({Cell.Offset, Out.Storage});
        }
        break;
      }
    }
    return Out;
  }

  // Gives an offset from the start of the image. It depends on PoolOffset and ImageSize, so it is
  // right only once Finish has set both: with ImageSize 0x200, offset 8 in the zero-fill area
  // becomes 0x208.
  uint32_t Resolve(const Location &At) const {
    switch (At.Area) {
      case Location::Body: return At.Offset;
      case Location::Pool: return PoolOffset + At.Offset;
      default: return ImageSize + At.Offset;
    }
  }

  void Finish() {
    // The pool starts at the next multiple of 8 behind the body and is appended to it, so Body
    // becomes the whole stored image and offsets into the old body keep their meaning.
    PoolOffset = (uint32_t)AlignUp(Body.size(), 8);
    ImageSize = (uint32_t)AlignUp(PoolOffset + Pool.size(), 8);
    Body.resize(PoolOffset, 0);
    Body.insert(Body.end(), Pool.begin(), Pool.end());
    Body.resize(ImageSize, 0);
    size_t Total = AlignUp(ImageSize + ZeroSize, 8);
    // Includes the padding to a multiple of 8: 5 bytes of zero values give a ZeroFillSize of 8.
    ZeroFillSize = (uint32_t)(Total - ImageSize);
    // Must come before the token words are written, as an offset too wide for its field would run
    // into the kind and size bits it is combined with.
    if (Total >= MaxExtent) {
      TooLarge(Input, Image, Total, MaxExtent - 1, "fit its 20-bit offsets");
    }
    for (auto &[Field, At] : ImageFixups) Put(Body, Field, Resolve(At), 4);
    // The string may lie in the zero-fill area when all its bytes are zero. That area follows the
    // pool, so its offset from the pool's start is still positive and is stored the same way.
    for (auto &[Field, At] : PoolFixups) Put(Body, Field, Resolve(At) - PoolOffset, 4);
    for (size_t Position = 0; Position < Placed.size(); Position++) {
      Put(Body, WordTable + 4 * Position, Placed[Position].Word | Resolve(Placed[Position].Target), 4);
      if (NameTable != 0) {
        // Both values are offsets in the pool, first the space's name and then the token's, in the
        // order of the token words.
        Put(Body, NameTable + 8 * Position, NameOffsets[Position].first, 4);
        Put(Body, NameTable + 8 * Position + 4, NameOffsets[Position].second, 4);
      }
    }
    Bytes Signature = GuidBytes(DatabaseSignature);
    std::copy(Signature.begin(), Signature.end(), Body.begin());
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, Reserved10), Image == Phase::Pei ? ContainerTagPei : ContainerTagDxe, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, ImageSize), ImageSize, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, ZeroFillSize), ZeroFillSize, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, TokenWordTableOffset), WordTable, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, ExEntryTableOffset), ExTable, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, GuidListOffset), GuidTable, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, StringPoolOffset), PoolOffset, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, SizePairTableOffset), PairTable, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, SkuListOffset), SkuTable, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, NameIndexOffset), NameTable, 4);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, TokenCount), Order.size(), 2);
    size_t ExCount =
        std::count_if(Order.begin(), Order.end(), [&](size_t T) { return Input.Tokens[T].ExNumber.has_value(); });
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, ExEntryCount), ExCount, 2);
    Put(Body, OFFSET_OF(PCD_DB_IMAGE, GuidCount), Guids.size(), 2);
    // Only the DXE image records how many PEI tokens there are; its own numbers start behind them.
    if (Image == Phase::Dxe) Put(Body, PeiTokenCountField, PeiCount, 2);
  }

 public:
  // Names go into the pool before the layout is final; called once per token in order.
  void PlaceNames() {
    // Finish reads NameOffsets by token position whenever there is a name table, so with names
    // included this has to run before Build.
    if (!Input.IncludeNames) return;
    for (size_t Token : Order) {
      NameOffsets.emplace_back(AsciiName(Input.Spaces[Input.Tokens[Token].Space].Name),
                               AsciiName(Input.Tokens[Token].Name));
    }
  }

 private:
  const Description &Input;
  Phase Image;
  const std::vector<size_t> &Order;
  uint32_t FirstNumber;
  uint32_t PeiCount = 0;
  std::vector<Guid> Guids;
  Bytes Pool;
  size_t ZeroSize = 0;
  uint32_t WordTable = 0, ExTable = 0, GuidTable = 0, PairTable = 0, SkuTable = 0, NameTable = 0, PoolOffset = 0;
  std::vector<PlacedToken> Placed;
  std::map<Bytes, uint32_t> PoolStrings;
  std::vector<std::pair<uint32_t, Location>> ImageFixups;  // UINT32 fields holding an image offset
  std::vector<std::pair<uint32_t, Location>> PoolFixups;   // UINT32 fields holding a pool offset
  std::vector<std::pair<uint32_t, uint32_t>> NameOffsets;
};

// Guards what the writer takes for granted: it indexes Spaces without a test, cuts or pads a
// default to the token's size without notice, and writes SKU values over the reserved bytes. A
// description that breaks a rule ends here with an exception, before anything is laid out.
void CheckDescription(const Description &Input) {
  std::set<uint64_t> Skus(Input.Skus.begin(), Input.Skus.end());
  if (Input.ActiveSku != 0 && !Skus.count(Input.ActiveSku)) {
    Fail(Input, 0, "active_sku", "SKU " + std::to_string(Input.ActiveSku) + " is not in skus");
  }
  for (size_t Index = 0; Index < Input.Spaces.size(); Index++) {
    if (std::string Fault = NameFault(Input.Spaces[Index].Name, /*IsSpace=*/true); !Fault.empty()) {
      Fail(Input, 0, "spaces[" + std::to_string(Index) + "].name", Fault);
    }
  }
  std::set<std::pair<size_t, std::string>> Names;
  std::set<std::tuple<size_t, Phase, uint32_t>> ExNumbers;
  for (size_t Index = 0; Index < Input.Tokens.size(); Index++) {
    const Token &Item = Input.Tokens[Index];
    // Tested before the other token checks because their messages use Item.Space as an index.
    if (Item.Space >= Input.Spaces.size()) Fail(Input, Item.Line, TokenField(Index, "space"), "no such token space");
    if (std::string Fault = NameFault(Item.Name, /*IsSpace=*/false); !Fault.empty()) {
      Fail(Input, Item.Line, TokenField(Index, "name"), Fault);
    }
    // A token without an Ex number compares unequal to any number and passes.
    if (Item.ExNumber == ReservedExNumber) Fail(Input, Item.Line, TokenField(Index, "ex"), ReservedExMessage);
    if (!Names.emplace(Item.Space, Item.Name).second) {
      Fail(Input, Item.Line, TokenField(Index, "name"),
           "token " + Input.Spaces[Item.Space].Name + "." + Item.Name + " is defined twice");
    }
    // The phase is part of the key, so the same pair may stand once in each image; LayoutWarnings
    // reports that case instead of refusing it.
    if (Item.ExNumber && !ExNumbers.emplace(Item.Space, Item.Image, *Item.ExNumber).second) {
      Fail(Input, Item.Line, TokenField(Index, "ex"),
           "Ex number " + std::to_string(*Item.ExNumber) + " is used twice in space " + Input.Spaces[Item.Space].Name +
               " of the " + PhaseName(Item.Image) + " image");
    }
    if (Item.Type != ValueType::Pointer && Item.Default.size() != TypeWidth(Item.Type)) {
      Fail(Input, Item.Line, TokenField(Index, "default"),
           "a " + std::string(TypeName(Item.Type)) + " default needs " + std::to_string(TypeWidth(Item.Type)) +
               " bytes");
    }
    if (Item.Type == ValueType::Pointer && Item.Default.size() > Item.MaxSize) {
      Fail(Input, Item.Line, TokenField(Index, "default"), "value exceeds max_size");
    }
    for (auto &[Sku, Value] : Item.SkuValues) {
      std::string Field = TokenField(Index, "sku." + std::to_string(Sku));
      if (!Skus.count(Sku)) Fail(Input, Item.Line, Field, "SKU " + std::to_string(Sku) + " is not in skus");
      if (Item.Kind == StorageKind::Vpd) Fail(Input, Item.Line, Field, "a VPD token takes no per-SKU values");
      // A scalar must have exactly the bytes of its type, while a pointer token's value may be
      // shorter than its MaxSize.
      if (Item.Type == ValueType::Pointer ? Value.size() > Item.MaxSize : Value.size() != TypeWidth(Item.Type)) {
        Fail(Input, Item.Line, Field, "value does not fit the token's type");
      }
    }
  }
}

std::string VariableText(const HiiBinding &Hii) {
  std::string Name;
  // For messages only: units outside printable ASCII show as '?', so two different variables can
  // look the same here. They are told apart by the full name and GUID.
  for (char16_t Unit : Hii.VariableName) Name += Unit >= 0x20 && Unit < 0x7F ? (char)Unit : '?';
  return Name + " " + FormatGuid(Hii.VendorGuid);
}

// Layouts that build but that the driver serves differently from what each token alone
// says: tokens that share bytes of one variable overwrite each other, the first write of
// a variable decides its attributes and only one lock request counts, and an Ex pair in
// both images reaches the PEI token only.
std::vector<std::string> LayoutWarnings(const Description &Input) {
  std::vector<std::string> Out;
  auto Warn = [&](size_t Index, const std::string &Key, const std::string &Message) {
    Out.push_back(Located(Input, Input.Tokens[Index].Line, TokenField(Index, Key), Message));
  };
  // Groups the HII tokens of both images by variable, since a PEI and a DXE token can name the
  // same one. The GUID is used as bytes for the key.
  std::map<std::pair<std::u16string, Bytes>, std::vector<size_t>> Variables;
  std::map<std::tuple<size_t, uint32_t>, size_t> PeiExPairs;
  for (size_t Index = 0; Index < Input.Tokens.size(); Index++) {
    const Token &Item = Input.Tokens[Index];
    if (Item.Kind == StorageKind::Hii || Item.Kind == StorageKind::HiiString) {
      Variables[{Item.Hii.VariableName, GuidBytes(Item.Hii.VendorGuid)}].push_back(Index);
    }
    if (Item.ExNumber && Item.Image == Phase::Pei)
      PeiExPairs.emplace(std::make_tuple(Item.Space, *Item.ExNumber), Index);
  }
  for (auto &[Key, Users] : Variables) {
    // Compares each token with all earlier ones of the same variable and puts the warning on the
    // later one, so each pair is reported once: three tokens make three comparisons.
    for (size_t Later = 1; Later < Users.size(); Later++) {
      const Token &Item = Input.Tokens[Users[Later]];
      unsigned Size = Item.Type == ValueType::Pointer ? Item.MaxSize : TypeWidth(Item.Type);
      for (size_t Earlier = 0; Earlier < Later; Earlier++) {
        const Token &Other = Input.Tokens[Users[Earlier]];
        unsigned OtherSize = Other.Type == ValueType::Pointer ? Other.MaxSize : TypeWidth(Other.Type);
        std::string Peer =
            TokenField(Users[Earlier], "") + " (" + Input.Spaces[Other.Space].Name + "." + Other.Name + ")";
        // Both ranges exclude their end, so neighbours do not overlap: offset 0 with 4 bytes and
        // offset 4 with 2 bytes pass, while offset 3 with 2 bytes is reported as bytes 3..4.
        if (Item.Hii.Offset < Other.Hii.Offset + OtherSize && Other.Hii.Offset < Item.Hii.Offset + Size) {
          Warn(Users[Later], "hii.offset",
               "bytes " + std::to_string(Item.Hii.Offset) + ".." + std::to_string(Item.Hii.Offset + Size - 1) +
                   " of variable " + VariableText(Item.Hii) + " overlap those of " + Peer);
        }
        if (Item.Hii.Attributes != Other.Hii.Attributes) {
          Warn(Users[Later], "hii.attributes",
               "variable " + VariableText(Item.Hii) + " has attributes " + std::to_string(Other.Hii.Attributes) +
                   " in " + Peer);
        }
        if (Item.Hii.Lock != Other.Hii.Lock) {
          Warn(Users[Later], "hii.lock",
               std::string("variable ") + VariableText(Item.Hii) + " is " + (Other.Hii.Lock ? "" : "not ") +
                   "locked by " + Peer);
        }
      }
    }
  }
  for (size_t Index = 0; Index < Input.Tokens.size(); Index++) {
    const Token &Item = Input.Tokens[Index];
    // PeiExPairs was filled completely by the first loop, so the result does not depend on which
    // of the two tokens comes first in the description.
    if (!Item.ExNumber || Item.Image != Phase::Dxe) continue;
    auto Shadow = PeiExPairs.find(std::make_tuple(Item.Space, *Item.ExNumber));
    if (Shadow == PeiExPairs.end()) continue;
    const Token &Pei = Input.Tokens[Shadow->second];
    Warn(Index, "ex",
         "(" + Input.Spaces[Item.Space].Name + ", " + std::to_string(*Item.ExNumber) + ") reaches the PEI token " +
             TokenField(Shadow->second, "") + " (" + Pei.Name +
             "); this DXE token is reachable by its global number only");
  }
  return Out;
}

Bytes Records(const std::vector<uint64_t> &Skus, const ImageWriter &Writer) {
  Bytes Out;
  // Each listed SKU gets a record, in the order of the list, even when none of its values differs
  // and the record has no entries.
  for (uint64_t Sku : Skus) {
    std::vector<uint32_t> Entries = Writer.PatchEntries(Sku);
    size_t Start = Out.size();
    // The next record starts at a multiple of 8, but RecordSize below leaves out the padding, so a
    // reader has to round it up to step from one record to the next.
    Out.resize(AlignUp(Start + sizeof(SKU_PATCH_RECORD) + 4 * Entries.size(), 8), 0);
    Put(Out, Start, Sku, 8);
    Put(Out, Start + OFFSET_OF(SKU_PATCH_RECORD, RecordSize), sizeof(SKU_PATCH_RECORD) + 4 * Entries.size(), 4);
    for (size_t Index = 0; Index < Entries.size(); Index++) Put(Out, Start + 20 + 4 * Index, Entries[Index], 4);
  }
  return Out;
}

}  // namespace

BuiltImages BuildImages(const Description &Input) {
  CheckDescription(Input);
  std::vector<size_t> Order[2];
  // Two passes over the same list keep the description's order within each group: A (Ex), B, C
  // (Ex), D of one phase become B, D, A, C.
  for (int Pass = 0; Pass < 2; Pass++) {  // non-Ex tokens first in each image, then the Ex tokens
    for (size_t Index = 0; Index < Input.Tokens.size(); Index++) {
      if (Input.Tokens[Index].ExNumber.has_value() == (Pass == 1)) {
        Order[Input.Tokens[Index].Image == Phase::Pei ? 0 : 1].push_back(Index);
      }
    }
  }
  if (Input.Tokens.size() > 0xFFFF)
    Fail(Input, 0, "tokens", "more than 65535 tokens do not fit the 16-bit token numbers");
  uint32_t PeiCount = (uint32_t)Order[0].size();
  // Token numbers start at 1 and run on from the PEI image into the DXE image: with three PEI
  // tokens they are 1 to 3, and the DXE tokens start at 4.
  ImageWriter Pei(Input, Phase::Pei, Order[0], 1, PeiCount);
  ImageWriter Dxe(Input, Phase::Dxe, Order[1], PeiCount + 1, PeiCount);
  BuiltImages Out;
  // Runs only after CheckDescription has passed, because it looks up spaces by index without a
  // test.
  Out.Warnings = LayoutWarnings(Input);
  for (ImageWriter *Writer : {&Pei, &Dxe}) {
    Writer->PlaceNames();
    Writer->Build();
  }
  // Body is the image without its zero fill, whose size stands in the header. The records begin at
  // the next multiple of 8.
  Out.Dxe = Dxe.Body;
  Out.Dxe.resize(AlignUp(Out.Dxe.size(), 8), 0);
  Bytes DxeRecords = Records(Input.Skus, Dxe);
  // The section must be readable as one RAW section; past the image it holds the records.
  if (Out.Dxe.size() + DxeRecords.size() > hostsupport::kRawSectionLimit) {
    Fail(Input, 0, "skus",
         "the DXE section needs " + std::to_string(Out.Dxe.size() + DxeRecords.size()) + " bytes, " +
             std::to_string(DxeRecords.size()) + " of them for the patch records of the " +
             std::to_string(Input.Skus.size()) + " SKUs; a RAW section carries at most " +
             std::to_string(hostsupport::kRawSectionLimit));
  }
  Out.Dxe.insert(Out.Dxe.end(), DxeRecords.begin(), DxeRecords.end());

  // The PEI image is delivered in its run-time form, with the zero-fill bytes present.
  Out.Pei = Pei.RunTimeImage();
  // The patch area starts with as many bytes as the image has, zero but for the signature, the tag
  // and the image size. Its records thus begin at the same offset as they would behind the image
  // itself, as in the DXE section.
  Out.PeiPatches.assign(AlignUp(Pei.ImageSize, 8), 0);
  std::copy(Out.Pei.begin(), Out.Pei.begin() + 16, Out.PeiPatches.begin());
  Put(Out.PeiPatches, OFFSET_OF(PCD_DB_IMAGE, Reserved10), ContainerTagPatches, 4);
  Put(Out.PeiPatches, OFFSET_OF(PCD_DB_IMAGE, ImageSize), Pei.ImageSize, 4);
  // Taken from the writer, whose image still has the defaults, so the records do not depend on the
  // active SKU applied to Out.Pei below.
  Bytes PeiRecords = Records(Input.Skus, Pei);
  Out.PeiPatches.insert(Out.PeiPatches.end(), PeiRecords.begin(), PeiRecords.end());
  if (Input.ActiveSku != 0) {  // the PEI phase has already brought its image to its SKU
    // Undoes the packing of PatchEntries: the low 24 bits are the offset and the top byte is the
    // value to store there.
    for (uint32_t Entry : Pei.PatchEntries(Input.ActiveSku)) Out.Pei[Entry & 0xFFFFFF] = (uint8_t)(Entry >> 24);
    Put(Out.Pei, OFFSET_OF(PCD_DB_IMAGE, ActiveSkuId), Input.ActiveSku, 8);
  }
  // The limit applies to the image with its zero fill, since those bytes are part of the HOB's
  // data.
  if (Out.Pei.size() > MaxHobDataSize) TooLarge(Input, Phase::Pei, Out.Pei.size(), MaxHobDataSize, "a HOB carries");
  if (Out.PeiPatches.size() > MaxHobDataSize) {
    Fail(Input, 0, "skus",
         "the PEI patch area needs " + std::to_string(Out.PeiPatches.size()) + " bytes; a HOB carries at most " +
             std::to_string(MaxHobDataSize));
  }
  for (int Image = 0; Image < 2; Image++) {
    for (size_t Position = 0; Position < Order[Image].size(); Position++) {
      // Number is the global token number, starting at 1, while Position counts from 0 within its
      // own image.
      Out.Map.push_back({(uint32_t)(Image == 0 ? 1 + Position : PeiCount + 1 + Position),
                         Image == 0 ? Phase::Pei : Phase::Dxe, (uint32_t)Position, Order[Image][Position]});
    }
  }
  return Out;
}

std::string FormatTokenMap(const Description &Input, const BuiltImages &Images) {
  std::string Out = "# number image position kind type size ex name\n";
  char Line[512];
  for (const TokenMapEntry &Entry : Images.Map) {
    const Token &Item = Input.Tokens[Entry.Token];
    // Tokens without an Ex number show "-". With one, the text is always 10 characters, as in
    // 0x00000010, and lines up with the column.
    char Ex[16] = "-";
    if (Item.ExNumber) snprintf(Ex, sizeof(Ex), "0x%08X", *Item.ExNumber);
    unsigned Size = Item.Type == ValueType::Pointer ? Item.MaxSize : TypeWidth(Item.Type);
    snprintf(Line, sizeof(Line), "%5u %-3s %5u %-10s %-7s %5u %-10s %s.%s\n", Entry.Number, PhaseName(Entry.Image),
             Entry.Position, KindName(Item.Kind), TypeName(Item.Type), Size, Ex, Input.Spaces[Item.Space].Name.c_str(),
             Item.Name.c_str());
    Out += Line;
  }
  return Out;
}

std::string FormatTokenMapJson(const Description &Input, const BuiltImages &Images) {
  JsonWriter Out;
  Out.BeginObject().Key("tokens").BeginArray();
  for (const TokenMapEntry &Entry : Images.Map) {
    const Token &Item = Input.Tokens[Entry.Token];
    const TokenSpace &Space = Input.Spaces[Item.Space];
    Out.BeginObject();
    Out.Key("number").Number(Entry.Number).Key("image").String(PhaseName(Entry.Image));
    Out.Key("position").Number(Entry.Position).Key("kind").String(KindName(Item.Kind));
    Out.Key("type").String(TypeName(Item.Type));
    Out.Key("size").Number(Item.Type == ValueType::Pointer ? Item.MaxSize : TypeWidth(Item.Type));
    Out.Key("ex");
    // The "ex" key is written for every token, with null where there is no number, so all entries
    // have the same keys.
    Item.ExNumber ? Out.Number(*Item.ExNumber) : Out.Null();
    Out.Key("space").String(Space.Name).Key("space_guid").String(FormatGuid(Space.SpaceGuid));
    Out.Key("name").String(Item.Name).EndObject();
  }
  Out.EndArray().EndObject();
  return Out.Text();
}

}  // namespace configdb_image
