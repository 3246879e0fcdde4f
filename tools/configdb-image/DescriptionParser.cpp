/*
 * Turns the TOML text of an image description into a Description, or throws DescriptionError at
 * the first fault. ParseDescription reads the top-level settings, then the token spaces, then the
 * tokens, because a token names its space and is stored with that space's index. Each table is
 * read through a Fields, which checks single values, words the messages and remembers which keys
 * were asked for. RejectUnknown must therefore come after the last read of a table, or valid keys
 * would be reported as unknown. ReadDescriptionFile puts a size-limited read of the file in front.
 */
#include "tools/configdb-image/DescriptionParser.h"

#include <cerrno>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "tools/host-support/FileReader.h"
#include "tools/host-support/Utf16.h"

namespace configdb_image {
namespace {

// One table of the description with the path that names it in messages.
class Fields {
 public:
  // Table and Source are kept as references, so the parsed document and the source name must
  // outlive this object; Path is its own copy.
  Fields(const toml::table &Table, std::string Path, const std::string &Source)
      : Table(Table), Path(std::move(Path)), Source(Source) {}

  [[noreturn]] void Fail(const std::string &Key, const std::string &Message, const toml::node *Node = nullptr) const {
    // The line comes from the node at fault, else from the key's value. A missing key has neither,
    // so its message points at the table that lacks it.
    const toml::node *At = Node != nullptr ? Node : Table.get(Key);
    int Line = At != nullptr ? (int)At->source().begin.line : (int)Table.source().begin.line;
    std::ostringstream Out;
    Out << Source;
    if (Line > 0) {
      Out << ":" << Line;
    }
    Out << ": " << Name(Key) << ": " << Message;
    throw DescriptionError(Out.str());
  }

  // Path "tokens[3]" and key "default" give "tokens[3].default"; the top-level table has an empty
  // path and shows the key alone.
  std::string Name(const std::string &Key) const { return Path.empty() ? Key : Path + "." + Key; }
  // The typed readers all fetch through here, which is what marks a key as known to RejectUnknown.
  // Asking for an absent key marks it too, and that does no harm.
  const toml::node *Get(const std::string &Key) const {
    Used.insert(Key);
    return Table.get(Key);
  }
  bool Has(const std::string &Key) const { return Get(Key) != nullptr; }

  // Without a Fallback the field is required, and its absence is an error.
  std::string String(const std::string &Key, std::optional<std::string> Fallback = std::nullopt) const {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) {
      if (!Fallback) Fail(Key, "missing");
      return *Fallback;
    }
    if (!Node->is_string()) Fail(Key, "expected a string");
    return **Node->as_string();
  }

  // An integer field in Min..Max; TypeLabel names the range in the message.
  uint64_t Unsigned(const std::string &Key, uint64_t Max, const char *TypeLabel,
                    std::optional<uint64_t> Fallback = std::nullopt) const {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) {
      if (!Fallback) Fail(Key, "missing");
      return *Fallback;
    }
    return UnsignedValue(Key, *Node, Max, TypeLabel);
  }

  // Takes the node separately from the key, so that it also serves array elements, whose key, such
  // as "default[2]", exists only for the message.
  uint64_t UnsignedValue(const std::string &Key, const toml::node &Node, uint64_t Max, const char *TypeLabel) const {
    if (!Node.is_integer()) Fail(Key, "expected an integer", &Node);
    int64_t Value = **Node.as_integer();
    // The sign is tested before the cast: -1 would turn into 2^64 - 1 and pass a Max of
    // UINT64_MAX.
    if (Value < 0 || (uint64_t)Value > Max) {
      Fail(Key, "value " + std::to_string(Value) + " does not fit " + TypeLabel, &Node);
    }
    return (uint64_t)Value;
  }

  bool Boolean(const std::string &Key, bool Fallback) const {
    const toml::node *Node = Get(Key);
    if (Node == nullptr) return Fallback;
    if (!Node->is_boolean()) Fail(Key, "expected true or false");
    return **Node->as_boolean();
  }

  Guid GuidField(const std::string &Key) const {
    std::string Text = String(Key);
    std::optional<Guid> Value = ParseGuid(Text);
    if (!Value) Fail(Key, "'" + Text + "' is not a GUID in registry format (8-4-4-4-12 hexadecimal digits)");
    return *Value;
  }

  // Fails on any key that no reader asked for: a misspelt field must not pass silently.
  void RejectUnknown() const {
    for (auto &&[Key, Node] : Table) {
      if (!Used.count(std::string(Key.str()))) Fail(std::string(Key.str()), "unknown field", &Node);
    }
  }

  const toml::table &Table;
  std::string Path;
  const std::string &Source;
  // Mutable because the readers are const and still have to record the keys they were asked for.
  mutable std::set<std::string> Used;
};

template <typename T>
T Choose(const Fields &Where, const std::string &Key, const std::vector<std::pair<const char *, T>> &Choices,
         std::optional<T> Fallback = std::nullopt) {
  // An absent key without a Fallback goes on to String, which reports it as missing.
  if (!Where.Has(Key) && Fallback) return *Fallback;
  std::string Text = Where.String(Key);
  std::string Allowed;
  for (auto &[Name, Value] : Choices) {
    if (Text == Name) return Value;
    Allowed += std::string(Allowed.empty() ? "" : ", ") + Name;
  }
  // Fail does not return, so no value is needed after it.
  Where.Fail(Key, "'" + Text + "' is not one of " + Allowed);
}

// The UTF-16 form of a string field; toml++ has checked the UTF-8 already, so a failure
// here is a fault of the text passed in-process.
std::u16string Utf16Field(const Fields &Where, const std::string &Key) {
  size_t BadOffset = 0;
  std::optional<std::u16string> Text = hostsupport::Utf8ToUtf16(Where.String(Key), &BadOffset);
  if (!Text) Where.Fail(Key, hostsupport::MalformedUtf8Message(BadOffset));
  return *Text;
}

// A value in the form of the token's type: an integer (or boolean) of its width for a
// scalar, a string, byte array or { ucs2 = "..." } table for a pointer.
Bytes ParseValue(const Fields &Where, const std::string &Key, const toml::node &Node, ValueType Type) {
  Bytes Out;
  if (Type != ValueType::Pointer) {
    // Both tables are indexed by the numeric value of Type, so their order must follow the
    // enumerators of ValueType. Pointer has no entry here and is handled further down. A BOOLEAN
    // written as a number may be any byte from 0 to 255 and is stored as given.
    static const uint64_t Max[] = {0xFF, 0xFFFF, 0xFFFFFFFF, UINT64_MAX, 0xFF};
    static const char *const Labels[] = {"UINT8", "UINT16", "UINT32", "UINT64", "BOOLEAN"};
    uint64_t Value;
    if (Type == ValueType::Boolean && Node.is_boolean()) {
      Value = **Node.as_boolean() ? 1 : 0;
    } else if (Node.is_string()) {
      // TOML integers are signed 64-bit: larger UINT64 values are written as strings.
      std::string Text = **Node.as_string();
      char *End = nullptr;
      // strtoull sets errno only on failure, so an older ERANGE would otherwise be taken for an
      // overflow of this number.
      errno = 0;
      Value = strtoull(Text.c_str(), &End, 0);
      // strtoull skips leading blanks and accepts a sign, so the first character must be a digit,
      // which refuses "-1" and " 1". A number followed by other text stops before the end and is
      // refused too. Base 0 reads "0x10" as 16 and "010" as 8.
      if (Text.empty() || !isdigit((unsigned char)Text[0]) || *End != 0 || errno == ERANGE) {
        Where.Fail(Key, "'" + Text + "' is not an unsigned number", &Node);
      }
      if (Value > Max[(int)Type]) Where.Fail(Key, "value " + Text + " does not fit " + Labels[(int)Type], &Node);
    } else if (Type == ValueType::Uint64 && Node.is_integer() && **Node.as_integer() < 0) {
      Where.Fail(Key, "value " + std::to_string(**Node.as_integer()) + " does not fit UINT64", &Node);
    } else {
      Value = Where.UnsignedValue(Key, Node, Max[(int)Type], Labels[(int)Type]);
    }
    // Low byte first, as many bytes as the type is wide: the UINT32 0x12345678 becomes 78 56 34
    // 12.
    for (unsigned Index = 0; Index < TypeWidth(Type); Index++) Out.push_back((uint8_t)(Value >> (8 * Index)));
    return Out;
  }
  if (Node.is_string()) {
    std::string Text = **Node.as_string();
    Out.assign(Text.begin(), Text.end());
    // The terminating zero is part of the value and counts towards max_size, so "abc" takes 4
    // bytes.
    Out.push_back(0);
  } else if (Node.is_array()) {
    // An array is taken byte for byte, with no terminator added.
    const toml::array &Array = *Node.as_array();
    for (size_t Index = 0; Index < Array.size(); Index++) {
      Out.push_back(
          (uint8_t)Where.UnsignedValue(Key + "[" + std::to_string(Index) + "]", *Array.get(Index), 0xFF, "a byte"));
    }
  } else if (Node.is_table()) {
    Fields Inner(*Node.as_table(), Where.Name(Key), Where.Source);
    std::u16string Text = Utf16Field(Inner, "ucs2");
    Inner.RejectUnknown();
    // Each unit is stored low byte first and a zero unit ends the text, so "AB" becomes 41 00 42
    // 00 00 00. A character above U+FFFF takes two units, 4 bytes.
    for (char16_t Unit : Text) {
      Out.push_back((uint8_t)Unit);
      Out.push_back((uint8_t)(Unit >> 8));
    }
    Out.push_back(0);
    Out.push_back(0);
  } else {
    Where.Fail(Key, "expected a string, an array of bytes or { ucs2 = \"...\" }", &Node);
  }
  return Out;
}

// An absent key gives null, which the callers treat as no entries. The check on the array is what
// lets them dereference as_table() of each element without a test of their own.
const toml::array *ArrayOfTables(const Fields &Where, const std::string &Key) {
  const toml::node *Node = Where.Get(Key);
  if (Node == nullptr) return nullptr;
  if (!Node->is_array_of_tables()) Where.Fail(Key, "expected an array of tables ([[" + Key + "]])");
  return Node->as_array();
}

// Variable, guid and offset are required; attributes default to 0 and lock to false. The inner
// table has its own Fields, so a misspelt key is reported with its full path, as in
// "tokens[3].hii.ofset".
void ParseHii(const Fields &Where, Token &Out) {
  const toml::node *Node = Where.Get("hii");
  if (Node == nullptr || !Node->is_table())
    Where.Fail("hii", "an HII token needs a table hii = { variable, guid, offset }");
  Fields Hii(*Node->as_table(), Where.Name("hii"), Where.Source);
  Out.Hii.VariableName = Utf16Field(Hii, "variable");
  if (Out.Hii.VariableName.empty()) Hii.Fail("variable", "the variable name is empty");
  Out.Hii.VendorGuid = Hii.GuidField("guid");
  Out.Hii.Offset = (uint16_t)Hii.Unsigned("offset", 0xFFFF, "UINT16");
  Out.Hii.Attributes = (uint32_t)Hii.Unsigned("attributes", 0xFFFFFFFF, "UINT32", 0);
  Out.Hii.Lock = Hii.Boolean("lock", false);
  Hii.RejectUnknown();
}

Token ParseToken(const Fields &Where, const std::map<std::string, size_t> &SpaceIndex) {
  Token Out;
  // Kept in the token so that faults found later, when the images are built, can still name the
  // line.
  Out.Line = (int)Where.Table.source().begin.line;
  Out.Name = Where.String("name");
  if (std::string Fault = NameFault(Out.Name, /*IsSpace=*/false); !Fault.empty()) Where.Fail("name", Fault);
  std::string Space = Where.String("space");
  auto Found = SpaceIndex.find(Space);
  if (Found == SpaceIndex.end()) Where.Fail("space", "no token space named '" + Space + "' in [[spaces]]");
  Out.Space = Found->second;
  Out.Image = Choose<Phase>(Where, "image", {{"pei", Phase::Pei}, {"dxe", Phase::Dxe}});
  if (Where.Has("ex")) {
    Out.ExNumber = (uint32_t)Where.Unsigned("ex", 0xFFFFFFFF, "UINT32");
    if (*Out.ExNumber == ReservedExNumber) Where.Fail("ex", ReservedExMessage);
  }
  Out.Kind = Choose<StorageKind>(Where, "kind",
                                 {{"data", StorageKind::Data},
                                  {"string", StorageKind::String},
                                  {"vpd", StorageKind::Vpd},
                                  {"hii", StorageKind::Hii},
                                  {"hii-string", StorageKind::HiiString}},
                                 StorageKind::Data);
  // The type must be known before the default and the SKU values are read, because ParseValue
  // picks the accepted forms and the width from it.
  Out.Type = Choose<ValueType>(Where, "type",
                               {{"uint8", ValueType::Uint8},
                                {"uint16", ValueType::Uint16},
                                {"uint32", ValueType::Uint32},
                                {"uint64", ValueType::Uint64},
                                {"bool", ValueType::Boolean},
                                {"pointer", ValueType::Pointer}});
  bool Pointer = Out.Type == ValueType::Pointer;
  if ((Out.Kind == StorageKind::String || Out.Kind == StorageKind::HiiString) && !Pointer) {
    Where.Fail("type", std::string("a ") + KindName(Out.Kind) + " token must have type \"pointer\"");
  }
  if (const toml::node *Node = Where.Get("default")) {
    if (Out.Kind == StorageKind::Vpd)
      Where.Fail("default", "a VPD token's value lives in the VPD region; it takes no default");
    Out.Default = ParseValue(Where, "default", *Node, Out.Type);
  } else if (!Pointer) {
    // A scalar without a default becomes zero bytes of its full width, since BuildImages refuses a
    // scalar whose default has any other length. This covers scalar VPD tokens as well. A pointer
    // token's default stays empty.
    Out.Default.assign(TypeWidth(Out.Type), 0);
  }
  if (Pointer) {
    // Without max_size the default's length is the capacity, and must fit its 16 bits.
    if (!Where.Has("max_size") && Out.Default.size() > 0xFFFF) {
      Where.Fail("default", "value of " + std::to_string(Out.Default.size()) +
                                " bytes exceeds the 65535 bytes a pointer token can hold");
    }
    // The fallback is the length of the default: "abc" without max_size gives a capacity of 4. An
    // empty default then gives 0, which the next line refuses.
    Out.MaxSize = (uint16_t)Where.Unsigned("max_size", 0xFFFF, "UINT16", Out.Default.size());
    if (Out.MaxSize == 0) Where.Fail("max_size", "a pointer token needs max_size or a non-empty default");
    if (Out.Default.size() > Out.MaxSize) {
      Where.Fail("default", "value of " + std::to_string(Out.Default.size()) + " bytes exceeds max_size " +
                                std::to_string(Out.MaxSize));
    }
  } else if (Where.Has("max_size")) {
    Where.Fail("max_size", "only pointer tokens have a max_size");
  }
  if (const toml::node *Node = Where.Get("sku")) {
    if (!Node->is_table()) Where.Fail("sku", "expected a table of SKU id = value");
    if (Out.Kind == StorageKind::Vpd) Where.Fail("sku", "a VPD token takes no per-SKU values");
    Fields Sku(*Node->as_table(), Where.Name("sku"), Where.Source);
    for (auto &&[Key, Value] : *Node->as_table()) {
      std::string Id(Key.str());
      Sku.Used.insert(Id);
      char *End = nullptr;
      // TOML keys are text, so the id is converted here; base 0 reads "16" and "0x10" alike. Zero
      // is refused because an active SKU of 0 stands for none chosen.
      uint64_t SkuId = strtoull(Id.c_str(), &End, 0);
      if (Id.empty() || *End != 0 || SkuId == 0) Sku.Fail(Id, "a SKU id must be a non-zero number", &Value);
      Bytes Bytes = ParseValue(Sku, Id, Value, Out.Type);
      // A pointer value may be shorter than max_size but not longer, as a SKU's value is written
      // over the space reserved for the default.
      if (Pointer && Bytes.size() > Out.MaxSize) {
        Sku.Fail(Id,
                 "value of " + std::to_string(Bytes.size()) + " bytes exceeds max_size " + std::to_string(Out.MaxSize),
                 &Value);
      }
      Out.SkuValues[SkuId] = Bytes;
    }
  }
  // The offset is read for VPD tokens only. On another kind nobody asks for vpd_offset, so
  // RejectUnknown reports it as an unknown field; the same holds for the hii table below.
  if (Out.Kind == StorageKind::Vpd) {
    Out.VpdOffset = (uint32_t)Where.Unsigned("vpd_offset", 0xFFFFFFFF, "UINT32");
  }
  if (Out.Kind == StorageKind::Hii || Out.Kind == StorageKind::HiiString) {
    ParseHii(Where, Out);
    unsigned Size = Pointer ? Out.MaxSize : TypeWidth(Out.Type);
    // The sum is formed in 32 bits and cannot wrap: offset 0xFFF0 with 15 bytes gives 0xFFFF and
    // passes, with 16 bytes 0x10000 and fails.
    if (Out.Hii.Offset + Size > 0xFFFF) Where.Fail("hii", "offset + size exceeds the 16-bit variable offset");
  }
  Where.RejectUnknown();
  return Out;
}

}  // namespace

Description ParseDescription(const std::string &Text, const std::string &SourceName) {
  // Declared outside the try block because every Fields below refers into this document.
  toml::table Root;
  try {
    // A syntax error is rethrown as DescriptionError with source and line, so callers have one
    // exception type to handle. It names no field, as there is no table yet.
    Root = toml::parse(Text, SourceName);
  } catch (const toml::parse_error &Error) {
    std::ostringstream Out;
    Out << SourceName << ":" << Error.source().begin.line << ": " << Error.description();
    throw DescriptionError(Out.str());
  }
  Fields Top(Root, "", SourceName);
  Description Out;
  Out.SourceName = SourceName;
  Out.IncludeNames = Top.Boolean("include_names", true);
  if (const toml::node *Node = Top.Get("skus")) {
    if (!Node->is_array()) Top.Fail("skus", "expected an array of SKU ids");
    const toml::array &Array = *Node->as_array();
    for (size_t Index = 0; Index < Array.size(); Index++) {
      std::string Key = "skus[" + std::to_string(Index) + "]";
      const toml::node &Item = *Array.get(Index);
      // TOML integers are signed, so the test for zero or less also keeps negative ids from
      // becoming huge ones in the cast below.
      if (!Item.is_integer() || **Item.as_integer() <= 0) Top.Fail(Key, "a SKU id must be a non-zero number", &Item);
      uint64_t Id = (uint64_t) * *Item.as_integer();
      for (uint64_t Seen : Out.Skus) {
        if (Seen == Id) Top.Fail(Key, "SKU " + std::to_string(Id) + " is listed twice", &Item);
      }
      Out.Skus.push_back(Id);
    }
  }
  // Only the range is checked here; whether the SKU is listed in skus is checked by BuildImages.
  Out.ActiveSku = Top.Unsigned("active_sku", INT64_MAX, "a SKU id", 0);
  std::map<std::string, size_t> SpaceIndex;
  if (const toml::array *Spaces = ArrayOfTables(Top, "spaces")) {
    for (size_t Index = 0; Index < Spaces->size(); Index++) {
      Fields Space(*Spaces->get(Index)->as_table(), "spaces[" + std::to_string(Index) + "]", SourceName);
      TokenSpace Item{Space.String("name"), Space.GuidField("guid")};
      if (std::string Fault = NameFault(Item.Name, /*IsSpace=*/true); !Fault.empty()) Space.Fail("name", Fault);
      // The stored index is the position this space gets from the push_back at the end of the
      // loop. Every check in between throws, so no index is left without its space. emplace leaves
      // an existing name alone and reports it through second.
      if (!SpaceIndex.emplace(Item.Name, Out.Spaces.size()).second) {
        Space.Fail("name", "token space '" + Item.Name + "' is defined twice");
      }
      // Two names for one GUID would put one space's Ex numbers into the other's.
      for (const TokenSpace &Earlier : Out.Spaces) {
        if (Earlier.SpaceGuid == Item.SpaceGuid) {
          Space.Fail("guid", FormatGuid(Item.SpaceGuid) + " is already the GUID of token space '" + Earlier.Name + "'");
        }
      }
      Space.RejectUnknown();
      Out.Spaces.push_back(Item);
    }
  }
  if (const toml::array *Tokens = ArrayOfTables(Top, "tokens")) {
    for (size_t Index = 0; Index < Tokens->size(); Index++) {
      Fields Token(*Tokens->get(Index)->as_table(), "tokens[" + std::to_string(Index) + "]", SourceName);
      Out.Tokens.push_back(ParseToken(Token, SpaceIndex));
    }
  }
  // Comes last because spaces and tokens count as known keys only once ArrayOfTables has asked for
  // them.
  Top.RejectUnknown();
  return Out;
}

// The path doubles as the source name in messages, and a failed read is reported with the same
// exception as a faulty description.
Description ReadDescriptionFile(const std::string &Path) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, hostsupport::kDescriptionLimit, "a description");
  if (!File) throw DescriptionError(File.Error);
  return ParseDescription(std::string(File.Bytes.begin(), File.Bytes.end()), Path);
}

}  // namespace configdb_image
