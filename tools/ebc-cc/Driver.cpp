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
#include "llvm/IR/DiagnosticInfo.h"
#include "llvm/IR/DiagnosticPrinter.h"
#include "llvm/IR/LLVMContext.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Linker/Linker.h"
#include "llvm/Support/MemoryBuffer.h"
#include "llvm/Support/raw_ostream.h"
#include "tools/ebc-cc/AsmWriter.h"
#include "tools/ebc-cc/CodeGen.h"
#include "tools/ebc-cc/DebugInfo.h"
#include "tools/ebc-cc/FormatCheck.h"
#include "tools/ebc-as/EbcAssembler.h"
#include "tools/ebc-cc/Temporaries.h"
#include "tools/ebc-cc/ToolchainRoot.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/FileReplacer.h"
#include "tools/host-support/OutputPaths.h"
#include "tools/host-support/Printable.h"

namespace ebccc {
namespace {

// Link asks the library for this name when the program defines main but not EfiMain, so the
// library's routine must carry exactly this name.
const char *const kStartRoutine = "EbcCStart";

// The length test comes first because S.size() - N would wrap around for a string shorter than the
// suffix.
bool EndsWith(const std::string &S, const char *Suffix) {
  size_t N = std::strlen(Suffix);
  return S.size() >= N && S.compare(S.size() - N, N, Suffix) == 0;
}

// A file that cannot be read or written: exit status 2, as for bad usage.
class FileFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A path in the run's temporary folder for the bitcode of Source, the N-th source.
std::string TemporaryObject(const TemporaryFolder &Folder, size_t N) {
  if (Folder.Path().empty()) throw FileFault("ebc-cc: " + Folder.Error());
  return Folder.Path() + "/" + std::to_string(N) + ".bc";
}

// The front end's flags for the dependency rules of one source, written to File with
// Target (the run's output) as the rule's target unless -MT names others.
std::vector<std::string> DependencyFlags(const DriverOptions &Options, const std::string &File,
                                         const std::string &Target) {
  if (Options.DepKind.empty()) return {};
  std::vector<std::string> Flags = {Options.DepKind, "-MF", File};
  for (const std::string &T : Options.DepTargets) Flags.insert(Flags.end(), {"-MT", T});
  if (Options.DepTargets.empty()) Flags.insert(Flags.end(), {"-MQ", Target});
  if (Options.DepPhonies) Flags.push_back("-MP");
  return Flags;
}

// Runs clang on Source, writing LLVM bitcode to Output. clang's diagnostics go to
// stderr as they are; a front end that dies of a signal is named with the source.
bool RunFrontEnd(const DriverOptions &Options, const std::string &Source, const std::string &Output,
                 const std::vector<std::string> &Dependencies = {}) {
  // Hosted, so that a main that ends without a return returns 0; -fno-builtin keeps the
  // library's names plain calls. The C library's headers, then the UEFI ones, then
  // clang's own (stdint.h ...); never the host's.
  // -fno-crash-diagnostics: a crash leaves no reproducer files behind.
  std::vector<std::string> Args = {EBC_CC_CLANG,
                                   "-target",
                                   "le64-unknown-unknown",
                                   "-fno-builtin",
                                   "-nostdlibinc",
                                   Options.Debug ? "-g" : "-gline-tables-only",
                                   "-fno-crash-diagnostics",
                                   "-isystem",
                                   Options.IncludeDir + "/libc",
                                   "-isystem",
                                   Options.IncludeDir,
                                   "-emit-llvm",
                                   "-c",
                                   "-o",
                                   Output};
  Args.insert(Args.end(), Options.ClangFlags.begin(), Options.ClangFlags.end());
  Args.insert(Args.end(), Dependencies.begin(), Dependencies.end());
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
  NoteFrontEnd(Child);
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {}
  NoteFrontEnd(0);
  if (WIFSIGNALED(Status)) {
    const char *Name = std::strrchr(EBC_CC_CLANG, '/');
    std::fprintf(stderr, "ebc-cc: %s killed by signal %d on %s\n", Name != nullptr ? Name + 1 : EBC_CC_CLANG,
                 WTERMSIG(Status), hostsupport::Printable(Source).c_str());
  }
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

// Reads an object: an input given as such, or (with Source) the front end's output for
// Source, which is named in the error since the temporary file means nothing to the user.
std::unique_ptr<llvm::Module> ReadObject(const std::string &Path, llvm::LLVMContext &Context,
                                         const std::string &Source = "") {
  auto Buffer = llvm::MemoryBuffer::getFile(Path);
  if (!Buffer) throw FileFault((Source.empty() ? Path : Source) + ": cannot read: " + Buffer.getError().message());
  auto Module = llvm::parseBitcodeFile(**Buffer, Context);
  if (!Module) {
    std::string Message = llvm::toString(Module.takeError());
    if (!Source.empty())
      throw CompileError(Source + ": the front end's output cannot be read back (" + Message +
                         "); clang-14 writes bitcode its own reader refuses, as for a function of thousands of "
                         "parameters");
    throw CompileError(Path + ": not an ebc-cc object: " + Message);
  }
  return std::move(*Module);
}

// A directory that cannot be opened gives an empty list, and a symbol that was to come from it
// then stays undefined.
std::vector<std::string> LibraryObjects(const std::string &Dir) {
  std::vector<std::string> Files;
  if (DIR *D = opendir(Dir.c_str())) {
    while (dirent *E = readdir(D))
      if (EndsWith(E->d_name, ".o")) Files.push_back(Dir + "/" + E->d_name);
    closedir(D);
  }
  // readdir promises no order; sorting makes the link order, and with it the output, the same from
  // run to run.
  std::sort(Files.begin(), Files.end());
  return Files;
}

// False both for an unknown name and for a function that is merely declared. Variables are not
// looked at.
bool Defines(const llvm::Module &M, const std::string &Name) {
  const llvm::Function *F = M.getFunction(Name);
  return F && !F->isDeclaration();
}

// Subsystem values of the PE optional header.
int SubsystemValue(const std::string &Name) {
  // ParseArguments uses the -1 at the end to refuse a name. Link narrows the result to 16 bits,
  // where -1 would become 65535, so names must be checked before they get there.
  if (Name == "app") return 10;
  if (Name == "boot-driver") return 11;
  if (Name == "runtime-driver") return 12;
  return -1;
}

std::string BaseName(const std::string &Path);

// The files a run writes: with -c an object for each source, with -S the assembly text
// ("-" for standard output), else the image first, then the map and the listing; the
// dependency files (-MD, -MMD) last, one for each -c object or one for the whole run.
struct Outputs {
  std::vector<hostsupport::NamedPath> Paths;
  std::string MapFile, ListingFile, DebugFile;
  std::vector<std::string> DependencyFiles;
};

// -MF, else the output's path with ".d" for its extension, as clang names it.
std::string DependencyFileOf(const DriverOptions &Options, const std::string &Output) {
  if (!Options.DepFile.empty()) return Options.DepFile;
  size_t Slash = Output.find_last_of('/');
  size_t Dot = Output.find_last_of('.');
  if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash)) return Output + ".d";
  return Output.substr(0, Dot) + ".d";
}

void AddDependencyFiles(const DriverOptions &Options, Outputs &Out) {
  if (Options.DepKind.empty()) return;
  size_t Count = Options.CompileOnly ? Out.Paths.size() : 1;
  for (size_t N = 0; N < Count; N++) Out.DependencyFiles.push_back(DependencyFileOf(Options, Out.Paths[N].Path));
  for (const std::string &File : Out.DependencyFiles)
    Out.Paths.push_back({File, Options.DepFile.empty() ? "the " + Options.DepKind + " file" : "-MF"});
}

Outputs OutputsOf(const DriverOptions &Options) {
  Outputs Out;
  if (Options.CompileOnly) {
    for (const std::string &Input : Options.Inputs)
      Out.Paths.push_back({Options.Output.empty() ? BaseName(Input) + ".o" : Options.Output, "-o"});
    AddDependencyFiles(Options, Out);
    return Out;
  }
  if (Options.AssemblyOnly) {
    Out.Paths.push_back({Options.Output.empty() ? "-" : Options.Output, "-o"});
    AddDependencyFiles(Options, Out);
    return Out;
  }
  std::string Output = Options.Output.empty() ? "a.efi" : Options.Output;
  Out.MapFile = Options.MapFile;
  if (Options.Debug) {
    std::string Stem = EndsWith(Output, ".efi") ? Output.substr(0, Output.size() - 4) : Output;
    if (Out.MapFile.empty()) Out.MapFile = Stem + ".map";
    Out.ListingFile = Stem + ".lst";
    Out.DebugFile = Stem + ".dbg";
  }
  Out.Paths.push_back({Output, "-o"});
  if (!Out.MapFile.empty()) Out.Paths.push_back({Out.MapFile, Options.MapFile.empty() ? "the -g map" : "--map"});
  if (!Out.ListingFile.empty()) Out.Paths.push_back({Out.ListingFile, "the -g listing"});
  if (!Out.DebugFile.empty()) Out.Paths.push_back({Out.DebugFile, "the -g debug information"});
  AddDependencyFiles(Options, Out);
  return Out;
}

// Before the front end runs: no output names an input or another output, and each can
// be replaced (not a directory, its folder writable).
void CheckOutputs(const DriverOptions &Options, const Outputs &Out) {
  std::vector<hostsupport::NamedPath> Inputs;
  for (const std::string &Input : Options.Inputs) Inputs.push_back({Input, "an input"});
  if (std::string Clash = hostsupport::CheckOutputPaths(Out.Paths, Inputs); !Clash.empty())
    throw FileFault("ebc-cc: " + Clash);
  for (const hostsupport::NamedPath &Output : Out.Paths) {
    if (Output.Path == "-") continue;
    if (std::string Error = hostsupport::CheckReplaceable(Output.Path); !Error.empty())
      throw FileFault("ebc-cc: " + hostsupport::Printable(Error));
  }
}

// Replaces Path in one step ("-": standard output); a failure, named with its reason, is
// a FileFault.
void WriteFile(const std::string &Path, const void *Data, size_t Size) {
  std::string_view Contents(static_cast<const char *>(Data), Size);
  std::string Error =
      Path == "-" ? hostsupport::WriteStandardOutput(Contents) : hostsupport::ReplaceFile(Path, Contents);
  if (!Error.empty()) throw FileFault("ebc-cc: " + hostsupport::Printable(Error));
}

// Writes the rules the front end wrote for each source (their files in the temporary
// folder) as one dependency file, in one step.
void WriteDependencies(const std::string &Path, const std::vector<std::string> &Written) {
  std::string Rules;
  for (const std::string &File : Written) {
    hostsupport::FileContents Bytes = hostsupport::ReadFile(File, hostsupport::kPeImageLimit, "dependency rules");
    if (!Bytes) throw FileFault("ebc-cc: " + Bytes.Error);
    Rules.append(Bytes.Bytes.begin(), Bytes.Bytes.end());
  }
  WriteFile(Path, Rules.data(), Rules.size());
}

// The front end's dependency rules for the bitcode file Object.
std::string DependencyRules(const std::string &Object) { return Object.substr(0, Object.size() - 3) + ".d"; }

// The directory is cut off before the dot is searched, so a dot in a directory name is not taken
// for an extension: "out.d/prog" gives "prog", and "src/boot.v2.c" gives "boot.v2".
std::string BaseName(const std::string &Path) {
  size_t Slash = Path.find_last_of('/');
  std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  size_t Dot = Name.find_last_of('.');
  return Dot == std::string::npos ? Name : Name.substr(0, Dot);
}

// What the back end would refuse in one object is reported when it is compiled, not
// only when it is linked; a refused object is removed so that no build takes it.
bool CheckObject(const std::string &Path, const std::string &Source) {
  llvm::LLVMContext Context;
  std::unique_ptr<llvm::Module> M = ReadObject(Path, Context, Source);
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

int Link(const DriverOptions &Options, const Outputs &Out, const TemporaryFolder &Temporaries) {
  // The context owns the IR's types, constants and metadata: it goes with the IR.
  auto OwnedContext = std::make_unique<llvm::LLVMContext>();
  llvm::LLVMContext &Context = *OwnedContext;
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
  std::vector<std::string> AssemblySources, Rules;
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
  for (size_t N = 0; N < Options.Inputs.size(); N++) {
    const std::string &Input = Options.Inputs[N];
    if (EndsWith(Input, ".c")) {
      std::string Object = TemporaryObject(Temporaries, N);
      if (!RunFrontEnd(Options, Input, Object, DependencyFlags(Options, DependencyRules(Object), Out.Paths[0].Path)))
        return 1;
      if (!Options.DepKind.empty()) Rules.push_back(DependencyRules(Object));
      Add(ReadObject(Object, Context, Input), llvm::Linker::Flags::None, Input);
      std::remove(Object.c_str());
    } else if (EndsWith(Input, ".s") || EndsWith(Input, ".asm")) {
      char *Absolute = realpath(Input.c_str(), nullptr);
      if (!Absolute) throw FileFault(Input + ": cannot read: " + std::strerror(errno));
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
  if (Library.empty())
    throw FileFault("ebc-cc: " + hostsupport::Printable(Options.LibraryDir) +
                    ": the folder of the C library holds no objects");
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
  CodeGenOptions CodeGen;
  CodeGen.EntryFunction = Entry;
  CodeGen.ExternalSymbols = !AssemblySources.empty();
  ProgramDebug Debug;
  const bool WantDebug = !Out.DebugFile.empty();
  MProgram Machine = GenerateProgram(*Program, CodeGen, WantDebug ? &Debug : nullptr);
  SourceMarks Marks;
  std::string Text = WriteAssembly(Machine, &Marks);
  // What the assembler needs is in Text; the IR and the machine program stay only for
  // the debug file.
  if (!WantDebug) {
    Program.reset();
    OwnedContext.reset();
    Machine = MProgram();
  }
  for (const std::string &Source : AssemblySources) Text += "\nsection '.text' code\ninclude \"" + Source + "\"\n";
  if (Options.AssemblyOnly) {
    WriteFile(Options.Output.empty() ? "-" : Options.Output, Text.data(), Text.size());
    if (!Out.DependencyFiles.empty()) WriteDependencies(Out.DependencyFiles[0], Rules);
    return 0;
  }
  const std::string &Output = Out.Paths[0].Path;
  ebcasm::Options AssemblerOptions;
  AssemblerOptions.Raw = Options.Raw;
  const std::string Generated = BaseName(Output) + ".s";
  ebcasm::Assembly Assembled = ebcasm::Assemble(Text, Generated, AssemblerOptions);
  if (!Assembled.Ok()) {
    // Faults in the program's own assembly sources name their lines; any other is the
    // back end's and is reported as such. The generated source is no file: a label of
    // the C code is named as such.
    const std::string InGenerated = "(first defined at " + hostsupport::Printable(Generated) + ":";
    bool Unreadable = false;
    for (const ebcasm::Diagnostic &D : Assembled.Diagnostics) {
      std::string Text = D.Text();
      if (size_t At = Text.find(InGenerated); At != std::string::npos && D.File != Generated)
        Text.replace(At, Text.find(')', At) + 1 - At, "(a function or variable of the C code)");
      std::fprintf(stderr, "%s%s\n", D.File == Generated ? "ebc-cc: the assembler refused the generated code: " : "",
                   Text.c_str());
      Unreadable |= D.Unreadable;
    }
    return Unreadable ? 2 : 1;
  }
  // The files the assembly sources include are known only now.
  std::vector<hostsupport::NamedPath> Included;
  for (size_t I = 1; I < Assembled.Files.size(); I++) Included.push_back({Assembled.Files[I], "an input"});
  if (std::string Clash = hostsupport::CheckOutputPaths(Out.Paths, Included); !Clash.empty())
    throw FileFault("ebc-cc: " + Clash);
  std::vector<uint8_t> Image =
      Options.Raw ? ebcasm::RawBytes(Assembled)
                  : ebcasm::ImageBytes(Assembled, static_cast<uint16_t>(SubsystemValue(Options.Subsystem)));
  WriteFile(Output, Image.data(), Image.size());
  const std::string &MapFile = Out.MapFile, &ListingFile = Out.ListingFile;
  if (!MapFile.empty()) {
    // Block labels (L__FUNCTION_N) stay in the listing; in the map they would name
    // addresses inside a function after a block instead of after the function.
    std::string Map;
    std::istringstream Lines(ebcasm::FormatMap(Assembled, Image));
    for (std::string Line; std::getline(Lines, Line);)
      if (Line.size() < 12 || Line.compare(9, 3, "L__") != 0) Map += Line + "\n";
    WriteFile(MapFile, Map.data(), Map.size());
  }
  if (!ListingFile.empty()) {
    std::string Listing = ebcasm::FormatListing(Assembled);
    WriteFile(ListingFile, Listing.data(), Listing.size());
  }
  if (!Out.DebugFile.empty()) {
    std::string Info = FormatDebugInfo(*Program, Machine, Debug, Marks, Assembled, Image);
    WriteFile(Out.DebugFile, Info.data(), Info.size());
  }
  if (!Out.DependencyFiles.empty()) WriteDependencies(Out.DependencyFiles[0], Rules);
  return 0;
}

// The headers are needed to compile C, the library to link; a missing folder is named
// before anything runs.
void CheckToolchain(const DriverOptions &Options) {
  bool CompilesC = std::any_of(Options.Inputs.begin(), Options.Inputs.end(),
                               [](const std::string &Input) { return EndsWith(Input, ".c"); });
  std::string Error;
  if (CompilesC) Error = CheckToolchainFolder(Options.RootDir, Options.IncludeDir, "the C headers", Options.RootGiven);
  if (Error.empty() && !Options.CompileOnly)
    Error = CheckToolchainFolder(Options.RootDir, Options.LibraryDir, "the C library", Options.RootGiven);
  if (!Error.empty()) throw FileFault("ebc-cc: " + Error);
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
         "  -o FILE            output file (default a.efi; with -c, NAME.o for each source in\n"
         "                     the current folder); -o - writes to standard output\n"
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
         "  -g                 write OUT.lst (the ebc-as listing of the program), OUT.map\n"
         "                     (the symbols map, unless --map names another) and OUT.dbg\n"
         "                     (lines, functions, C types and variables: README.md);\n"
         "                     the image is the same with and without -g\n"
         "  -O0 -O1 -O2 -O3 -Os -Oz, -I DIR, -D NAME[=VALUE], -U NAME, -std=STD, -W..., -w\n"
         "                     passed to the front end\n"
         "  -MD, -MMD          also write the make rules of the sources' headers (-MMD: the\n"
         "                     user headers only) to OUT.d, OUT the output less its extension\n"
         "  -MF FILE           write the rules to FILE instead\n"
         "  -MT TARGET         the rules' target (repeatable; default the output's path)\n"
         "  -MP                add an empty rule for each header, so a removed one is no error\n"
         "  --ebc-root DIR     take the headers from DIR/include and the C library from\n"
         "                     DIR/lib (default the folder of ebc-cc's executable, links\n"
         "                     followed: where the build and the install put them)\n"
         "  -v                 show the front end's command lines\n"
         "  --help             show this text\n"
         "\n"
         "Temporary files go to $TMPDIR (default /tmp) and are removed however the run ends.\n"
         "Exit status: 0 success, 1 a compile error, 2 a usage error or a file that cannot\n"
         "be read or written (an output that names an input is refused before anything runs).\n";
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
    } else if (A == "--ebc-root") {
      if (!Value(Options.RootDir)) return "--ebc-root needs a folder";
      Options.RootGiven = true;
    } else if (A == "-MD" || A == "-MMD") {
      Options.DepKind = A;
    } else if (A == "-MP") {
      Options.DepPhonies = true;
    } else if (A == "-MF" || A == "-MT") {
      std::string V;
      if (!Value(V)) return A + " needs a value";
      (A == "-MF" ? Options.DepFile : Options.DepTargets.emplace_back()) = V;
    } else if ((A.rfind("-MF", 0) == 0 || A.rfind("-MT", 0) == 0) && A.size() > 3) {
      (A[2] == 'F' ? Options.DepFile : Options.DepTargets.emplace_back()) = A.substr(3);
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
  const bool ToStandardOutput = Options.Output == "-" || (Options.AssemblyOnly && Options.Output.empty());
  if (Options.Debug && ToStandardOutput) return "-g names its listing after -o, which - does not give";
  if (Options.DepKind.empty()) {
    if (!Options.DepFile.empty() || !Options.DepTargets.empty() || Options.DepPhonies)
      return "-MF, -MT and -MP go with -MD or -MMD";
  } else {
    if (Options.CompileOnly && !Options.DepFile.empty() && Options.Inputs.size() > 1)
      return "-c with -MF takes one source";
    if (ToStandardOutput && (Options.DepFile.empty() || Options.DepTargets.empty()))
      return Options.DepKind + " with the output on standard output needs -MF FILE and -MT TARGET";
  }
  Options.IncludeDir = Options.RootDir + "/include";
  Options.LibraryDir = Options.RootDir + "/lib";
  return "";
}

int RunDriver(const DriverOptions &Options) {
  try {
    CheckToolchain(Options);
    const Outputs Out = OutputsOf(Options);
    CheckOutputs(Options, Out);
    TemporaryFolder Temporaries;
    if (Options.CompileOnly) {
      for (size_t N = 0; N < Options.Inputs.size(); N++) {
        const std::string &Input = Options.Inputs[N];
        if (!EndsWith(Input, ".c")) throw CompileError(Input + ": -c compiles C sources only");
        // The object is written in one step once it is known good.
        std::string Object = TemporaryObject(Temporaries, N);
        if (!RunFrontEnd(Options, Input, Object, DependencyFlags(Options, DependencyRules(Object), Out.Paths[N].Path)))
          return 1;
        if (!CheckObject(Object, Input)) return 1;
        hostsupport::FileContents Bytes = hostsupport::ReadFile(Object, hostsupport::kPeImageLimit, "an object");
        if (!Bytes) throw FileFault("ebc-cc: " + Bytes.Error);
        WriteFile(Out.Paths[N].Path, Bytes.Bytes.data(), Bytes.Bytes.size());
        if (!Out.DependencyFiles.empty()) WriteDependencies(Out.DependencyFiles[N], {DependencyRules(Object)});
      }
      return 0;
    }
    return Link(Options, Out, Temporaries);
  } catch (const CompileError &Error) {
    std::fprintf(stderr, "%s\n", Error.what());
    return 1;
  } catch (const FileFault &Error) {
    std::fprintf(stderr, "%s\n", Error.what());
    return 2;
  }
}

}  // namespace ebccc
