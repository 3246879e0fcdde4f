// Every UEFI table, protocol and record declared in two or more places (the drivers'
// platform/*.h, the assembler's built-in structures, ebc-cc's Uefi.h and EbcLib.h) has
// the same members at the same offsets and the same size in each, so that an edit made
// in one place and missed in another fails here. clang dumps the headers' layouts (the
// drivers' PE32+ target, and le64, ebc-cc's); the assembler's offsets are the natural
// indexes it resolves, taken at 8-byte natural units.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CommandRun.h"
#include "tools/ebc-as/Structures.h"

namespace {

struct Member {
  std::string Name;
  uint64_t Offset;
  bool operator==(const Member &) const = default;
};

struct Layout {
  std::vector<Member> Members;
  uint64_t Size = 0;
};

using Layouts = std::map<std::string, Layout>;

// Reads clang's -fdump-record-layouts output: each record's own members (nested records'
// members are deeper and belong to those records' dumps) and its size. Records without
// a name are listed in Unnamed: they cannot be matched with another declaration.
Layouts ParseRecordDump(const std::string &Dump, std::vector<std::string> &Unnamed) {
  static const std::regex Record(R"(^\s+0 \| (?:struct|union|class) (.*)$)");
  static const std::regex Field(R"(^\s+(\d+)(?::\d+-\d+)? \|   (\S.*) (\w+)$)");
  static const std::regex Size(R"(^\s+\| \[sizeof=(\d+),)");
  Layouts Result;
  std::istringstream Lines(Dump);
  std::string Line, Current;
  bool Header = false;
  while (std::getline(Lines, Line)) {
    std::smatch M;
    if (Line == "*** Dumping AST Record Layout") {
      Header = true;
      Current.clear();
    } else if (Header && std::regex_match(Line, M, Record)) {
      Header = false;
      Current = M[1];
      if (Current.find(' ') != std::string::npos) {
        Unnamed.push_back(Current);
        Current.clear();
      } else {
        Result[Current] = Layout{};
      }
    } else if (!Current.empty() && std::regex_match(Line, M, Field)) {
      Result[Current].Members.push_back({M[3], std::stoull(M[1])});
    } else if (!Current.empty() && std::regex_search(Line, M, Size)) {
      Result[Current].Size = std::stoull(M[1]);
      Current.clear();
    }
  }
  return Result;
}

Layouts DumpWithClang(const std::string &Flags, const std::string &Source, std::vector<std::string> &Unnamed) {
  CommandRun Run = RunCommand(
      std::string(CLANG) + " -fsyntax-only -ffreestanding -Xclang -fdump-record-layouts-complete " + Flags + " -",
      {.Input = Source});
  EXPECT_EQ(Run.ExitCode, 0) << "clang " << Flags << "\n" << Run.Out;
  return ParseRecordDump(Run.Out, Unnamed);
}

// Every header of platform/, for the drivers' target.
Layouts PlatformLayouts(std::vector<std::string> &Unnamed) {
  std::vector<std::string> Headers;
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(SOURCE_ROOT) + "/platform")) {
    if (Entry.path().extension() == ".h") Headers.push_back(Entry.path().filename());
  }
  std::sort(Headers.begin(), Headers.end());
  std::string Source;
  for (const std::string &Header : Headers) Source += "#include \"platform/" + Header + "\"\n";
  return DumpWithClang(std::string("-x c++ -std=c++20 --target=x86_64-unknown-windows -fshort-wchar -I ") +
                           SOURCE_ROOT + " -I " + GENERATED_DIR,
                       Source, Unnamed);
}

// ebc-cc's headers, as its programs see them.
Layouts CompilerLayouts(std::vector<std::string> &Unnamed) {
  return DumpWithClang(std::string("-x c --target=le64-unknown-unknown -I ") + SOURCE_ROOT + "/tools/ebc-cc/include",
                       "#include <Uefi.h>\n#include <EbcLib.h>\n", Unnamed);
}

// The assembler's built-in structures at 8-byte natural units, resolved as a source's
// "NAME.Member" operand is.
Layouts AssemblerLayouts() {
  Layouts Result;
  const ebcasm::StructTable &Table = ebcasm::BuiltinStructures();
  for (const auto &[Name, Definition] : Table.Definitions()) {
    Layout &L = Result[Name];
    L.Size = Definition.Layout.Size8;
    for (const ebcasm::StructMember &M : Definition.Members) {
      ebcasm::NaturalOffset Offset;
      std::string Error;
      EXPECT_TRUE(Table.Resolve(Name + "." + M.Name, Offset, Error)) << Name << "." << M.Name << ": " << Error;
      L.Members.push_back({M.Name, static_cast<uint64_t>(Offset.Units * 8 + Offset.Constant)});
    }
  }
  return Result;
}

// The first difference of Other from First, or "" when they agree.
std::string Difference(const char *FirstWhere, const Layout &First, const char *Where, const Layout &Other) {
  auto Text = [](const std::vector<Member> &Members, size_t Index) {
    return Index < Members.size() ? Members[Index].Name + " at " + std::to_string(Members[Index].Offset)
                                  : std::string("no member");
  };
  for (size_t Index = 0; Index < std::max(First.Members.size(), Other.Members.size()); Index++) {
    if (Index >= First.Members.size() || Index >= Other.Members.size() ||
        !(First.Members[Index] == Other.Members[Index]))
      return "member " + std::to_string(Index) + ": " + FirstWhere + " has " + Text(First.Members, Index) + ", " +
             Where + " has " + Text(Other.Members, Index);
  }
  if (First.Size != Other.Size)
    return std::string("size: ") + FirstWhere + " has " + std::to_string(First.Size) + ", " + Where + " has " +
           std::to_string(Other.Size);
  return "";
}

TEST(UefiLayoutsTest, EveryLayoutDeclaredTwiceAgreesMemberForMember) {
  std::vector<std::string> Unnamed;
  const std::pair<const char *, Layouts> Sources[] = {
      {"platform/*.h", PlatformLayouts(Unnamed)},
      {"ebc-as built-in structures", AssemblerLayouts()},
      {"tools/ebc-cc/include", CompilerLayouts(Unnamed)},
  };
  // A record without a name could be a second declaration that nothing compares.
  for (const std::string &Record : Unnamed) {
    if (Record.find(SOURCE_ROOT) != std::string::npos) ADD_FAILURE() << "a record without a name: " << Record;
  }
  std::map<std::string, std::vector<std::pair<const char *, const Layout *>>> Declarations;
  for (const auto &[Where, Found] : Sources) {
    for (const auto &[Name, L] : Found) {
      if (!Name.starts_with("__")) Declarations[Name].push_back({Where, &L});  // not the compiler's own
    }
  }
  std::vector<std::string> Compared;
  for (const auto &[Name, Places] : Declarations) {
    if (Places.size() < 2) continue;
    Compared.push_back(Name);
    const auto &[FirstWhere, First] = Places[0];
    for (size_t Index = 1; Index < Places.size(); Index++) {
      const auto &[Where, Other] = Places[Index];
      EXPECT_EQ(Difference(FirstWhere, *First, Where, *Other), "") << Name;
    }
  }
  // The comparison stands on the dumps being read: the tables every EBC program
  // reaches are among what was compared.
  for (const char *Name : {"EFI_TABLE_HEADER", "EFI_SYSTEM_TABLE", "EFI_BOOT_SERVICES", "EFI_RUNTIME_SERVICES",
                           "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL", "EFI_LOADED_IMAGE_PROTOCOL", "EFI_PCD_PROTOCOL"}) {
    EXPECT_NE(std::find(Compared.begin(), Compared.end(), Name), Compared.end()) << Name << " was not compared";
    EXPECT_EQ(Declarations[Name].size(), 3u) << Name << " is not declared in all three places";
  }
}

// The dump reader on a record with a nested record and a bit field, as clang prints them.
TEST(UefiLayoutsTest, TheDumpReaderTakesEachRecordsOwnMembers) {
  const std::string Dump = R"(
*** Dumping AST Record Layout
         0 | struct OUTER
         0 |   struct INNER Hdr
         0 |     UINT64 Signature
         8 |   EFI_STATUS (*)(VOID *, UINTN) Call
    16:0-3 |   UINT32 Bits
           | [sizeof=24, align=8]

*** Dumping AST Record Layout
         0 | struct (unnamed at /x/Uefi.h:52:9)
         0 |   UINT32 Data1
           | [sizeof=4, align=4]
)";
  std::vector<std::string> Unnamed;
  Layouts L = ParseRecordDump(Dump, Unnamed);
  ASSERT_EQ(L.size(), 1u);
  EXPECT_EQ(L["OUTER"].Members, (std::vector<Member>{{"Hdr", 0}, {"Call", 8}, {"Bits", 16}}));
  EXPECT_EQ(L["OUTER"].Size, 24u);
  EXPECT_EQ(Unnamed, (std::vector<std::string>{"(unnamed at /x/Uefi.h:52:9)"}));
}

}  // namespace
