#include "tools/host-support/EbcDebugInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace hostsupport {
namespace {

// The rest of a line after its words, as a name ("-": anonymous).
std::string RestOf(std::istringstream &In) {
  std::string Rest;
  std::getline(In >> std::ws, Rest);
  return Rest == "-" ? "" : Rest;
}

}  // namespace

const EbcFunctionRange *EbcDebugInfo::FunctionAt(uint32_t Rva) const {
  for (const EbcFunctionRange &F : Functions)
    if (Rva >= F.Start && Rva < F.End) return &F;
  return nullptr;
}

const EbcSourceRow *EbcDebugInfo::RowAt(uint32_t Rva, uint32_t *End) const {
  const EbcFunctionRange *F = FunctionAt(Rva);
  if (F == nullptr) return nullptr;
  auto After =
      std::upper_bound(Rows.begin(), Rows.end(), Rva, [](uint32_t V, const EbcSourceRow &R) { return V < R.Rva; });
  if (After == Rows.begin() || (After - 1)->Rva < F->Start) return nullptr;
  if (End != nullptr) *End = After == Rows.end() || After->Rva > F->End ? F->End : After->Rva;
  return &*(After - 1);
}

unsigned EbcDebugInfo::FileNamed(std::string_view Name) const {
  for (size_t K = 0; K < Files.size(); ++K) {
    const std::string &P = Files[K];
    if (P == Name || (P.size() > Name.size() && P.compare(P.size() - Name.size(), Name.size(), Name) == 0 &&
                      P[P.size() - Name.size() - 1] == '/'))
      return static_cast<unsigned>(K + 1);
  }
  return 0;
}

std::string EbcDebugInfo::FileName(unsigned N) const {
  if (N == 0 || N > Files.size()) return "??";
  return Files[N - 1].substr(Files[N - 1].find_last_of('/') + 1);
}

bool ParseEbcDebugInfo(std::string_view Text, const std::string &File, EbcDebugInfo &Out, std::string &Error) {
  unsigned LineNumber = 0;
  auto Type = [&](unsigned N) -> EbcType & {
    if (Out.Types.size() < N) Out.Types.resize(N);
    return Out.Types[N - 1];
  };
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    std::string Line(Text.substr(0, End));
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    LineNumber++;
    if (!Line.empty() && Line[0] == '#') {
      if (!Out.Identity) Out.Identity = ParseImageIdentity(Line);
      continue;
    }
    if (Line.empty()) continue;
    std::istringstream In(Line);
    std::string What;
    In >> What;
    bool Ok = true;
    if (What == "file") {
      unsigned N = 0;
      Ok = static_cast<bool>(In >> N) && N == Out.Files.size() + 1;
      Out.Files.push_back(RestOf(In));
    } else if (What == "function") {
      EbcFunctionRange F;
      Ok = static_cast<bool>(In >> std::hex >> F.Start >> F.End >> std::dec >> F.Frame >> F.Name >> F.File >> F.Line);
      Out.Functions.push_back(F);
    } else if (What == "line") {
      EbcSourceRow R;
      Ok = static_cast<bool>(In >> std::hex >> R.Rva >> std::dec >> R.File >> R.Line);
      Out.Rows.push_back(R);
    } else if (What == "type") {
      unsigned N = 0;
      std::string Kind;
      Ok = static_cast<bool>(In >> N >> Kind) && N > 0 && N < (1u << 24);
      if (!Ok) break;
      EbcType &T = Type(N);
      if (Kind == "int") {
        T.Kind = EbcTypeKind::Int;
        Ok = static_cast<bool>(In >> T.Size >> T.Encoding);
      } else if (Kind == "pointer") {
        T.Kind = EbcTypeKind::Pointer;
        T.Size = 8;
        Ok = static_cast<bool>(In >> T.Target);
      } else if (Kind == "typedef") {
        T.Kind = EbcTypeKind::Typedef;
        Ok = static_cast<bool>(In >> T.Target);
      } else if (Kind == "struct" || Kind == "union" || Kind == "enum") {
        T.Kind = Kind == "struct" ? EbcTypeKind::Struct : Kind == "union" ? EbcTypeKind::Union : EbcTypeKind::Enum;
        Ok = static_cast<bool>(In >> T.Size);
      } else if (Kind == "array") {
        T.Kind = EbcTypeKind::Array;
        Ok = static_cast<bool>(In >> T.Target >> T.Count);
      } else if (Kind == "function") {
        T.Kind = EbcTypeKind::Function;
      } else {
        Ok = false;
      }
      T.Name = RestOf(In);
    } else if (What == "member") {
      unsigned N = 0;
      EbcMember M;
      Ok = static_cast<bool>(In >> N >> M.Offset >> M.Type >> M.Name) && N > 0 && N <= Out.Types.size();
      std::string Bits;
      if (Ok && In >> Bits) Ok = std::sscanf(Bits.c_str(), "%u:%u", &M.BitOffset, &M.Bits) == 2;
      if (Ok) Out.Types[N - 1].Members.push_back(M);
    } else if (What == "enumerator") {
      unsigned N = 0;
      int64_t Value = 0;
      Ok = static_cast<bool>(In >> N >> Value) && N > 0 && N <= Out.Types.size();
      if (Ok) Out.Types[N - 1].Enumerators.push_back({Value, RestOf(In)});
    } else if (What == "variable") {
      EbcVariable V;
      std::string Kind, Where;
      Ok = static_cast<bool>(In >> std::hex >> V.Function >> std::dec >> Kind >> V.Line >> V.Type >> Where >> V.Name);
      V.Param = Kind == "param";
      char *After = nullptr;
      if (Where.rfind("frame", 0) == 0) V.FrameOffset = std::strtoll(Where.c_str() + 5, &After, 10);
      Ok &= Where == "none" || (After != nullptr && *After == 0 && Where.size() > 5);
      Out.Variables.push_back(V);
    } else if (What == "location") {
      EbcVariableRange R;
      std::string Where;
      Ok = static_cast<bool>(In >> std::hex >> R.Start >> R.End >> std::dec >> Where) && R.Start < R.End &&
           !Out.Variables.empty() && !Out.Variables.back().FrameOffset;
      char *After = nullptr;
      if (Where.size() == 2 && Where[0] == 'r' && Where[1] >= '1' && Where[1] <= '7')
        R.Register = static_cast<unsigned>(Where[1] - '0');
      else if (Where.rfind("frame", 0) == 0 && Where.size() > 5)
        R.FrameOffset = std::strtoll(Where.c_str() + 5, &After, 10);
      Ok &= R.Register != 0 || (After != nullptr && *After == 0);
      if (Ok) Out.Variables.back().Ranges.push_back(R);
    } else if (What == "global") {
      EbcGlobal G;
      Ok = static_cast<bool>(In >> std::hex >> G.Rva >> std::dec >> G.Type >> G.Name);
      Out.Globals.push_back(G);
    } else {
      Ok = false;
    }
    if (!Ok) {
      Error = File + ":" + std::to_string(LineNumber) + ": not a line of ebc-cc debug information";
      return false;
    }
  }
  for (const EbcType &T : Out.Types)
    if (T.Target > Out.Types.size()) {
      Error = File + ": a type refers to type " + std::to_string(T.Target) + ", which is not described";
      return false;
    }
  std::stable_sort(Out.Rows.begin(), Out.Rows.end(),
                   [](const EbcSourceRow &A, const EbcSourceRow &B) { return A.Rva < B.Rva; });
  return true;
}

}  // namespace hostsupport
