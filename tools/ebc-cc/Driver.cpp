#include "tools/ebc-cc/Driver.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "llvm/Bitcode/BitcodeReader.h"
#include "llvm/CodeGen/ExpandReductions.h"
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/IR/PassManager.h"
#include "llvm/Linker/Linker.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Support/CommandLine.h"
#include "llvm/Transforms/Scalar/DCE.h"
#include "llvm/Transforms/Scalar/LoopStrengthReduce.h"
#include "llvm/Transforms/Scalar/Scalarizer.h"
#include "llvm/Transforms/Utils/Local.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "tools/ebc-cc/AsmWriter.h"
#include "tools/ebc-cc/CodeGen.h"
#include "tools/ebc-cc/FormatCheck.h"
#include "tools/ebc-as/EbcAssembler.h"

namespace ebccc {
namespace {

const char *const kStartRoutine = "EbcCStart";

bool EndsWith(const std::string &S, const char *Suffix) {
  size_t N = std::strlen(Suffix);
  return S.size() >= N && S.compare(S.size() - N, N, Suffix) == 0;
}

// A file in /tmp that is removed when this goes out of scope.
class TemporaryFile {
 public:
  TemporaryFile() {
    char Template[] = "/tmp/ebc-cc-XXXXXX";
    int Fd = mkstemp(Template);
    if (Fd >= 0) {
      close(Fd);
      Path = Template;
    }
  }
  ~TemporaryFile() {
    if (!Path.empty()) unlink(Path.c_str());
  }
  TemporaryFile(const TemporaryFile &) = delete;
  TemporaryFile &operator=(const TemporaryFile &) = delete;
  std::string Path;
};

// Runs clang on Source, writing LLVM bitcode to Output. clang's diagnostics go to
// stderr as they are.
bool RunFrontEnd(const DriverOptions &Options, const std::string &Source, const std::string &Output) {
  // Hosted, so that a main that ends without a return returns 0; -fno-builtin keeps the
  // library's names plain calls. The C library's headers, then the UEFI ones, then
  // clang's own (stdint.h ...); never the host's.
  std::vector<std::string> Args = {EBC_CC_CLANG,
                                   "-target",
                                   "le64-unknown-unknown",
                                   "-fno-builtin",
                                   "-nostdlibinc",
                                   "-gline-tables-only",
                                   "-isystem",
                                   Options.IncludeDir + "/libc",
                                   "-isystem",
                                   Options.IncludeDir,
                                   "-emit-llvm",
                                   "-c",
                                   "-o",
                                   Output};
  Args.insert(Args.end(), Options.ClangFlags.begin(), Options.ClangFlags.end());
  // After the user's -O2/-O3, which would switch the vectorizers back on.
  Args.insert(Args.end(), {"-fno-vectorize", "-fno-slp-vectorize", Source});
  if (Options.Verbose) {
    for (const std::string &A : Args) std::fprintf(stderr, "%s ", A.c_str());
    std::fputc('\n', stderr);
  }
  std::vector<char *> Argv;
  for (std::string &A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Child = fork();
  if (Child < 0) return false;
  if (Child == 0) {
    execv(Argv[0], Argv.data());
    std::fprintf(stderr, "ebc-cc: cannot run %s: %s\n", Argv[0], std::strerror(errno));
    _exit(127);
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

std::unique_ptr<llvm::Module> ReadObject(const std::string &Path, llvm::LLVMContext &Context) {
  auto Buffer = llvm::MemoryBuffer::getFile(Path);
  if (!Buffer) throw CompileError(Path + ": cannot read: " + Buffer.getError().message());
  auto Module = llvm::parseBitcodeFile(**Buffer, Context);
  if (!Module) {
    std::string Message = llvm::toString(Module.takeError());
    throw CompileError(Path + ": not an ebc-cc object: " + Message);
  }
  return std::move(*Module);
}

std::vector<std::string> LibraryObjects(const std::string &Dir) {
  std::vector<std::string> Files;
  if (DIR *D = opendir(Dir.c_str())) {
    while (dirent *E = readdir(D))
      if (EndsWith(E->d_name, ".o")) Files.push_back(Dir + "/" + E->d_name);
    closedir(D);
  }
  std::sort(Files.begin(), Files.end());
  return Files;
}

bool Defines(const llvm::Module &M, const std::string &Name) {
  const llvm::Function *F = M.getFunction(Name);
  return F && !F->isDeclaration();
}

// Subsystem values of the PE optional header.
int SubsystemValue(const std::string &Name) {
  if (Name == "app") return 10;
  if (Name == "boot-driver") return 11;
  if (Name == "runtime-driver") return 12;
  return -1;
}

bool WriteFile(const std::string &Path, const void *Data, size_t Size) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(static_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  return static_cast<bool>(Out);
}

std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  size_t Dot = Name.find_last_of('.');
  return Dot == std::string::npos ? Name : Name.substr(0, Dot);
}

// Lane K of a vector the scalarizer left behind, as a scalar built before At: from the
// insertions that rebuilt it, a constant, a freeze of either, or an integer cast to the
// vector (lane 0 lowest, the data being little-endian); null where it cannot be found.
llvm::Value *LaneOf(llvm::Value *V, uint64_t K, llvm::Instruction *At) {
  for (;;) {
    if (auto *Insert = llvm::dyn_cast<llvm::InsertElementInst>(V)) {
      auto *Index = llvm::dyn_cast<llvm::ConstantInt>(Insert->getOperand(2));
      if (!Index) return nullptr;
      if (Index->getZExtValue() == K) return Insert->getOperand(1);
      V = Insert->getOperand(0);
      continue;
    }
    if (auto *C = llvm::dyn_cast<llvm::Constant>(V)) return C->getAggregateElement(static_cast<unsigned>(K));
    llvm::IRBuilder<> Build(At);
    if (auto *Freeze = llvm::dyn_cast<llvm::FreezeInst>(V)) {
      llvm::Value *Lane = LaneOf(Freeze->getOperand(0), K, At);
      return Lane ? Build.CreateFreeze(Lane) : nullptr;
    }
    auto *Cast = llvm::dyn_cast<llvm::BitCastInst>(V);
    auto *Vector = Cast ? llvm::dyn_cast<llvm::FixedVectorType>(Cast->getDestTy()) : nullptr;
    if (!Vector || !Cast->getSrcTy()->isIntegerTy() || !Vector->getElementType()->isIntegerTy()) return nullptr;
    uint64_t Bits = Vector->getElementType()->getIntegerBitWidth();
    return Build.CreateTrunc(Build.CreateLShr(Cast->getOperand(0), K * Bits), Vector->getElementType());
  }
}

// What the scalarizer leaves of vectors: lanes read out of rebuilt vectors, and vectors
// cast to integers (a lane-wise compare turned into a bit mask). Lanes that LaneOf finds
// replace those reads, and a cast becomes the OR of its lanes' bits; anything else
// stays, and the back end refuses it.
void LowerVectorResidue(llvm::Function &F) {
  std::vector<llvm::Instruction *> Work;
  for (llvm::BasicBlock &B : F)
    for (llvm::Instruction &I : B) {
      auto *Cast = llvm::dyn_cast<llvm::BitCastInst>(&I);
      if (llvm::isa<llvm::ExtractElementInst>(I) ||
          (Cast && Cast->getSrcTy()->isVectorTy() && Cast->getDestTy()->isIntegerTy()))
        Work.push_back(&I);
    }
  bool Changed = false;
  for (llvm::Instruction *I : Work) {
    llvm::Value *Scalar = nullptr;
    if (auto *Extract = llvm::dyn_cast<llvm::ExtractElementInst>(I)) {
      if (auto *Index = llvm::dyn_cast<llvm::ConstantInt>(Extract->getIndexOperand()))
        Scalar = LaneOf(Extract->getVectorOperand(), Index->getZExtValue(), I);
    } else {
      auto *Vector = llvm::dyn_cast<llvm::FixedVectorType>(I->getOperand(0)->getType());
      if (!Vector || !Vector->getElementType()->isIntegerTy()) continue;
      uint64_t Bits = Vector->getElementType()->getIntegerBitWidth();
      llvm::IRBuilder<> Build(I);
      llvm::Value *Result = llvm::ConstantInt::get(I->getType(), 0);
      for (unsigned K = 0; K < Vector->getNumElements() && Result; ++K) {
        llvm::Value *Lane = LaneOf(I->getOperand(0), K, I);
        if (!Lane) Result = nullptr;
        if (!Lane || llvm::isa<llvm::UndefValue>(Lane)) continue;
        Result = Build.CreateOr(Result, Build.CreateShl(Build.CreateZExt(Lane, I->getType()), K * Bits));
      }
      Scalar = Result;
    }
    if (!Scalar) continue;
    I->replaceAllUsesWith(Scalar);
    Changed = true;
  }
  // The reads and casts replaced, and the vectors only they used, go.
  while (Changed) {
    Changed = false;
    for (llvm::BasicBlock &B : F)
      for (llvm::Instruction &I : llvm::make_early_inc_range(llvm::reverse(B)))
        if (llvm::isInstructionTriviallyDead(&I)) {
          I.eraseFromParent();
          Changed = true;
        }
  }
}

// The optimizer forms short vectors even with vectorization off (it sees no target
// that would find them costly); EBC has none, so they become scalar operations again,
// loads, stores and reductions included.
void Scalarize(llvm::Module &M) {
  static bool Configured = [] {
    const char *Args[] = {"ebc-cc", "-scalarize-load-store"};
    return llvm::cl::ParseCommandLineOptions(2, Args, "", &llvm::errs());
  }();
  (void)Configured;
  llvm::PassBuilder Builder;
  llvm::LoopAnalysisManager LAM;
  llvm::FunctionAnalysisManager FAM;
  llvm::CGSCCAnalysisManager CGAM;
  llvm::ModuleAnalysisManager MAM;
  Builder.registerModuleAnalyses(MAM);
  Builder.registerCGSCCAnalyses(CGAM);
  Builder.registerFunctionAnalyses(FAM);
  Builder.registerLoopAnalyses(LAM);
  Builder.crossRegisterProxies(LAM, FAM, CGAM, MAM);
  llvm::FunctionPassManager FPM;
  FPM.addPass(llvm::ExpandReductionsPass());
  FPM.addPass(llvm::ScalarizerPass());
  FPM.addPass(llvm::DCEPass());
  FPM.addPass(llvm::createFunctionToLoopPassAdaptor(llvm::LoopStrengthReducePass()));
  llvm::ModulePassManager MPM;
  MPM.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(FPM)));
  MPM.run(M, MAM);
  for (llvm::Function &F : M) LowerVectorResidue(F);
}

// What the back end would refuse in one object is reported when it is compiled, not
// only when it is linked; a refused object is removed so that no build takes it.
bool CheckObject(const std::string &Path) {
  llvm::LLVMContext Context;
  std::unique_ptr<llvm::Module> M = ReadObject(Path, Context);
  Scalarize(*M);
  CodeGenOptions CodeGen;
  CodeGen.SourceOnly = true;
  try {
    CheckFormats(*M);
    GenerateProgram(*M, CodeGen);
  } catch (const CompileError &Error) {
    std::remove(Path.c_str());
    std::fprintf(stderr, "%s\n", Error.what());
    return false;
  }
  return true;
}

int Link(const DriverOptions &Options) {
  llvm::LLVMContext Context;
  // The linker's complaints become part of ebc-cc's own error, naming the input.
  std::string LinkerMessages;
  Context.setDiagnosticHandlerCallBack(
      [](const llvm::DiagnosticInfo &Info, void *Into) {
        std::string Text;
        llvm::raw_string_ostream Out(Text);
        llvm::DiagnosticPrinterRawOStream Printer(Out);
        Info.print(Printer);
        *static_cast<std::string *>(Into) += Out.str();
      },
      &LinkerMessages);
  std::vector<std::string> AssemblySources;
  std::unique_ptr<llvm::Module> Program;
  auto Add = [&](std::unique_ptr<llvm::Module> M, unsigned Flags, const std::string &From) {
    if (!Program) {
      Program = std::move(M);
      return;
    }
    LinkerMessages.clear();
    if (llvm::Linker::linkModules(*Program, std::move(M), Flags))
      throw CompileError(From + ": cannot be linked: " + LinkerMessages);
  };
  for (const std::string &Input : Options.Inputs) {
    if (EndsWith(Input, ".c")) {
      TemporaryFile Object;
      if (Object.Path.empty()) throw CompileError("ebc-cc: cannot create a temporary file");
      if (!RunFrontEnd(Options, Input, Object.Path)) return 1;
      Add(ReadObject(Object.Path, Context), llvm::Linker::Flags::None, Input);
    } else if (EndsWith(Input, ".s") || EndsWith(Input, ".asm")) {
      char *Absolute = realpath(Input.c_str(), nullptr);
      if (!Absolute) throw CompileError(Input + ": cannot read: " + std::strerror(errno));
      AssemblySources.push_back(Absolute);
      std::free(Absolute);
    } else {
      Add(ReadObject(Input, Context), llvm::Linker::Flags::None, Input);
    }
  }
  std::string Entry = Options.EntryName;
  if (Entry.empty()) {
    if (Defines(*Program, "EfiMain"))
      Entry = "EfiMain";
    else if (Defines(*Program, "main"))
      Entry = kStartRoutine;
    else
      throw CompileError("ebc-cc: no entry point: define EfiMain or main, or name one with -e");
  }
  if (!Defines(*Program, Entry)) {
    // The start routine and anything else the program uses come from the library;
    // linking only what is needed, until nothing more is.
    Program->getOrInsertFunction(Entry, llvm::FunctionType::get(llvm::Type::getVoidTy(Context), false));
  }
  std::vector<std::string> Library = LibraryObjects(Options.LibraryDir);
  for (size_t Pass = 0; Pass <= Library.size(); ++Pass) {
    size_t Before = 0;
    for (const llvm::Function &F : *Program) Before += !F.isDeclaration();
    for (const std::string &Object : Library)
      Add(ReadObject(Object, Context), llvm::Linker::Flags::LinkOnlyNeeded, Object);
    size_t After = 0;
    for (const llvm::Function &F : *Program) After += !F.isDeclaration();
    if (After == Before) break;
  }
  std::string Problems;
  llvm::raw_string_ostream ProblemStream(Problems);
  if (llvm::verifyModule(*Program, &ProblemStream))
    throw CompileError("ebc-cc: the linked IR is invalid: " + ProblemStream.str());

  CheckFormats(*Program);
  Scalarize(*Program);
  CodeGenOptions CodeGen;
  CodeGen.EntryFunction = Entry;
  CodeGen.ExternalSymbols = !AssemblySources.empty();
  MProgram Machine = GenerateProgram(*Program, CodeGen);
  std::string Text = WriteAssembly(Machine);
  for (const std::string &Source : AssemblySources) Text += "\nsection '.text' code\ninclude \"" + Source + "\"\n";
  if (Options.AssemblyOnly) {
    if (Options.Output.empty() || Options.Output == "-") {
      std::fwrite(Text.data(), 1, Text.size(), stdout);
    } else if (!WriteFile(Options.Output, Text.data(), Text.size())) {
      throw CompileError(Options.Output + ": cannot write");
    }
    return 0;
  }
  std::string Output = Options.Output.empty() ? "a.efi" : Options.Output;
  ebcasm::Options AssemblerOptions;
  AssemblerOptions.Raw = Options.Raw;
  // -O0 code of a long source runs to several lines of assembly per line of C.
  AssemblerOptions.MaxLines = size_t{1} << 21;
  ebcasm::Assembly Assembled = ebcasm::Assemble(Text, BaseName(Output) + ".s", AssemblerOptions);
  if (!Assembled.Ok()) {
    // Faults in the program's own assembly sources name their lines; any other is the
    // back end's and is reported as such.
    for (const ebcasm::Diagnostic &D : Assembled.Diagnostics)
      std::fprintf(stderr, "%s%s\n",
                   D.File == BaseName(Output) + ".s" ? "ebc-cc: the assembler refused the generated code: " : "",
                   D.Text().c_str());
    return 1;
  }
  std::vector<uint8_t> Image =
      Options.Raw ? ebcasm::RawBytes(Assembled)
                  : ebcasm::ImageBytes(Assembled, static_cast<uint16_t>(SubsystemValue(Options.Subsystem)));
  if (!WriteFile(Output, Image.data(), Image.size())) throw CompileError(Output + ": cannot write");
  std::string MapFile = Options.MapFile, ListingFile;
  if (Options.Debug) {
    std::string Stem = EndsWith(Output, ".efi") ? Output.substr(0, Output.size() - 4) : Output;
    if (MapFile.empty()) MapFile = Stem + ".map";
    ListingFile = Stem + ".lst";
  }
  if (!MapFile.empty()) {
    // Block labels (L__FUNCTION_N) stay in the listing; in the map they would name
    // addresses inside a function after a block instead of after the function.
    std::string Map;
    std::istringstream Lines(ebcasm::FormatMap(Assembled));
    for (std::string Line; std::getline(Lines, Line);)
      if (Line.size() < 12 || Line.compare(9, 3, "L__") != 0) Map += Line + "\n";
    if (!WriteFile(MapFile, Map.data(), Map.size())) throw CompileError(MapFile + ": cannot write");
  }
  if (!ListingFile.empty()) {
    std::string Listing = ebcasm::FormatListing(Assembled);
    if (!WriteFile(ListingFile, Listing.data(), Listing.size())) throw CompileError(ListingFile + ": cannot write");
  }
  return 0;
}

}  // namespace

const char *UsageText() {
  return "usage: ebc-cc [options] FILE...\n"
         "\n"
         "Compiles C sources (.c) and links them with ebc-cc objects (.o) and EBC assembly\n"
         "sources (.s, ebc-as syntax, included after the compiled code) into a PE32+ EBC\n"
         "image. clang-14 is the front end (target le64-unknown-unknown, no host headers).\n"
         "\n"
         "Options:\n"
         "  -o FILE            output file (default a.efi; with -c, NAME.o beside each source)\n"
         "  -c                 compile each source to an ebc-cc object (LLVM bitcode)\n"
         "  -S                 write the program as EBC assembly text instead of an image\n"
         "  -e NAME            the image's entry function (default EfiMain; with only main\n"
         "                     defined, the library's start routine, which calls main)\n"
         "  --subsystem KIND   app (default), boot-driver or runtime-driver\n"
         "  --raw              write the bare code (the entry routine at offset 0), then\n"
         "                     the data from the next multiple of 16 bytes; addresses in\n"
         "                     data are not relocated (ebc-as --raw)\n"
         "  --map FILE         write the symbols map: '#' comment lines, then one\n"
         "                     \"XXXXXXXX NAME\" line per label, its RVA in the image\n"
         "  -g                 write OUT.lst (the ebc-as listing of the program) and\n"
         "                     OUT.map (the symbols map, unless --map names another)\n"
         "  -O0 -O1 -O2 -O3 -Os -Oz, -I DIR, -D NAME[=VALUE], -U NAME, -std=STD, -W..., -w\n"
         "                     passed to the front end\n"
         "  -v                 show the front end's command lines\n"
         "  --help             show this text\n"
         "\n"
         "Exit status: 0 success, 1 a compile error, 2 a usage error.\n";
}

std::string ParseArguments(const std::vector<std::string> &Args, DriverOptions &Options, bool &Help) {
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &A = Args[I];
    auto Value = [&](std::string &Into) -> bool {
      if (I + 1 >= Args.size()) return false;
      Into = Args[++I];
      return true;
    };
    if (A == "--help" || A == "-h") {
      Help = true;
      return "";
    }
    if (A == "-o") {
      if (!Value(Options.Output)) return "-o needs a file name";
    } else if (A == "-e") {
      if (!Value(Options.EntryName)) return "-e needs a function name";
    } else if (A == "--subsystem") {
      if (!Value(Options.Subsystem) || SubsystemValue(Options.Subsystem) < 0)
        return "--subsystem takes app, boot-driver or runtime-driver";
    } else if (A == "--map") {
      if (!Value(Options.MapFile)) return "--map needs a file name";
    } else if (A == "-c") {
      Options.CompileOnly = true;
    } else if (A == "-S") {
      Options.AssemblyOnly = true;
    } else if (A == "--raw") {
      Options.Raw = true;
    } else if (A == "-g") {
      Options.Debug = true;
    } else if (A == "-v") {
      Options.Verbose = true;
    } else if (A == "-I" || A == "-D" || A == "-U") {
      std::string V;
      if (!Value(V)) return A + " needs a value";
      Options.ClangFlags.push_back(A + V);
    } else if (A.rfind("-O", 0) == 0 || A.rfind("-I", 0) == 0 || A.rfind("-D", 0) == 0 || A.rfind("-U", 0) == 0 ||
               A.rfind("-std=", 0) == 0 || A.rfind("-W", 0) == 0 || A == "-w") {
      Options.ClangFlags.push_back(A);
    } else if (!A.empty() && A[0] == '-' && A != "-") {
      return "unknown option '" + A + "'";
    } else {
      Options.Inputs.push_back(A);
    }
  }
  if (Options.Inputs.empty()) return "no input files";
  if (Options.CompileOnly && Options.AssemblyOnly) return "-c and -S exclude each other";
  if (Options.CompileOnly && !Options.Output.empty() && Options.Inputs.size() > 1) return "-c with -o takes one source";
  return "";
}

int RunDriver(const DriverOptions &Options) {
  try {
    if (Options.CompileOnly) {
      for (const std::string &Input : Options.Inputs) {
        if (!EndsWith(Input, ".c")) throw CompileError(Input + ": -c compiles C sources only");
        std::string Output = Options.Output.empty() ? BaseName(Input) + ".o" : Options.Output;
        if (!RunFrontEnd(Options, Input, Output)) return 1;
        if (!CheckObject(Output)) return 1;
      }
      return 0;
    }
    return Link(Options);
  } catch (const CompileError &Error) {
    std::fprintf(stderr, "%s\n", Error.what());
    return 1;
  }
}

}  // namespace ebccc
