// efihost: runs UEFI images in the emulated firmware core.
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hostfw/EbcDebugSession.h"
#include "hostfw/Firmware.h"
#include "hostfw/ImageCrashReport.h"
#include "platform/BuildSettings.h"
#include "platform/DebugSupport.h"
#include "tools/configdb-image/RefusalReport.h"
#include "hostfw/EbcExceptionReporter.h"
#include "platform/EventGroups.h"
#include "tools/host-support/FileReader.h"
#include "tools/host-support/OutputPaths.h"
#include "tools/host-support/Printable.h"
#include "tools/host-support/Utf16.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitStatus = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitImageCrash = 4;
constexpr int kExitEbcException = 5;
constexpr int kExitReset = 6;
static_assert(kExitReset == hostfw::kResetExitCode);

const EFI_GUID kDriverFileGuid = DRIVER_FILE_GUID_INIT;
const EFI_GUID kPeiPcdDbHobGuid = PEI_PCD_DB_HOB_GUID_INIT;

const char kUsage[] = R"(usage: efihost [OPTIONS] [APP [ARGS...]]

Runs UEFI images in an emulated firmware core: loads and starts each driver in the
order given, then the application APP, whose load options are "APP ARGS...". Text
written to ConOut goes to stdout.

Options:
  --driver FILE           load and start the PE32+ driver FILE (x64, or EBC through
                          the EFI_EBC_PROTOCOL of a driver started before); repeatable
  --fv-raw GUID=FILE      add FILE as the next RAW section of firmware file GUID in the
                          volume every image's device handle carries; repeatable
  --hob GUID=FILE         append a GUID HOB named GUID with FILE as its data; repeatable
  --pcd-dxe FILE          --fv-raw DRIVER_FILE_GUID=FILE: configdb's DXE database
  --pcd-pei FILE          the first PEI_PCD_DB_HOB_GUID HOB: the PEI database image
  --pcd-pei-patches FILE  a second PEI_PCD_DB_HOB_GUID HOB: the PEI SKU patch area
  --vars FILE             load the variable store from FILE (an absent file is an empty
                          store) and write the non-volatile variables back at the end;
                          once only (see "Variable store file" below)
  --no-variable-lock      do not install VARIABLE_WRITE_LOCK_PROTOCOL before the drivers
                          (by default one instance is installed and enforced)
  --status                print "status 0x%%016x" with the run's status as the last
                          line of stdout
  --timeout SECONDS       end a run that is still going after SECONDS with exit code 3
  --trace                 log each boot and runtime service call to stderr
  --ebc-exceptions        once a driver has published EBC debug support, replace its
                          default exception callbacks (which halt) by one that prints
                          each VM exception (name, Ip, registers) to stderr and lets
                          the VM go on; a run in which one was printed ends with
                          exit code 5
%s  --help                  show this text

GUIDs are in registry format (8-4-4-4-12 hexadecimal digits). HOBs follow the
handoff HOB in the order given, the --pcd-pei and --pcd-pei-patches HOBs after the
--hob ones. In this build:
  DRIVER_FILE_GUID     %s
  PEI_PCD_DB_HOB_GUID  %s

The run's status is the application's; without an application it is the status of
the first driver that failed, or EFI_SUCCESS. Each driver's status is reported on
stderr.

Every input file is read before any image runs, and refused past its size limit: a
PE image 16 MiB, a --fv-raw or --pcd-dxe section 16 MiB - 5 bytes, a HOB's data
65,504 bytes, the variable store 1 MiB. --pcd-pei, --pcd-pei-patches and --vars
may each be given once.

Variable store file: one variable a line, "GUID NAME 0xATTRIBUTES HEXDATA"; lines
starting with # and blank lines are comments. NAME is UTF-8, in which \uXXXX stands
for the UCS-2 character XXXX; a variable (GUID and NAME) may appear once. The store
must be writable before the run starts. Write-back replaces the file in one step and
keeps it line for line: comments and blank lines as they were, the line of a
non-volatile variable with its new value (dropped if the run deleted it), the line of
a volatile variable as it was (the file sets it again at each start); new non-volatile
variables follow at the end; a new file starts with a comment line naming this
format. Written names use \uXXXX for every character outside printable ASCII and for
space and backslash.

A processor fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE) in an image's code ends the run
with a report on stderr: the image, the offset in it, the faulting address and the
registers.

A fault in efihost's own code while it serves an image's call (a pointer the image
passed that points nowhere) is reported the same way, naming the images on the stack.

The trace file (--trace-ebc=FILE) and the variable store are outputs: one that names an
input file or the other output (the same file, through links too) is refused before
anything is opened for writing. The trace is written line by line, complete up to the
last instruction run when --timeout or a fault ends the run; a trace that cannot be
written is named and ends the run with exit code 2. --timeout counts from the start,
input files included. A VM exception that halts the VM (without --ebc-exceptions or a
debugger) is named in the timeout's message.

Exit codes: 0 the status is EFI_SUCCESS; 1 any other status (named on stderr);
2 usage, load or write error; 3 timeout; 4 processor fault in an image; 5 --ebc-exceptions
printed a VM exception (whatever the status: after a fatal one the status is only
what R7 held).
#include "platform/EventGroups.h"
)";

struct Options {
  std::vector<std::string> Drivers;
  std::vector<std::pair<EFI_GUID, std::string>> RawSections;
  std::vector<std::pair<EFI_GUID, std::string>> Hobs;
  std::string PeiImage;
  std::string PeiPatches;
  std::string VariableFile;
  bool VariableLock = true;
  bool PrintStatus = false;
  bool Trace = false;
  bool EbcExceptions = false;
  hostfw::EbcDebugOptions EbcDebug;
  double Timeout = 0;
  std::vector<std::string> Application;  // APP ARGS...
  std::set<std::string> Given;           // the options that name one file each
};

[[noreturn]] void UsageError(const std::string &Message) {
  std::fprintf(stderr, "efihost: %s\nTry 'efihost --help'.\n", Message.c_str());
  std::exit(kExitUsage);
}

std::pair<EFI_GUID, std::string> GuidAndFile(const std::string &Option, const std::string &Value) {
  size_t Equals = Value.find('=');
  std::optional<EFI_GUID> Guid = hostfw::ParseGuid(Value.substr(0, Equals));
  if (Equals == std::string::npos || !Guid || Equals + 1 == Value.size()) {
    UsageError(Option + " expects GUID=FILE with a registry-format GUID, not '" + hostsupport::Printable(Value) + "'");
  }
  return {*Guid, Value.substr(Equals + 1)};
}

Options ParseOptions(int Argc, char **Argv) {
  Options Result;
  for (int Index = 1; Index < Argc; Index++) {
    std::string Arg = Argv[Index];
    auto Value = [&]() -> std::string {
      if (Index + 1 >= Argc) UsageError(Arg + " needs a value");
      return Argv[++Index];
    };
    // An option that names one file: a second one would silently win over the first.
    auto Once = [&](std::string &Into) {
      if (!Result.Given.insert(Arg).second) UsageError(Arg + " given twice");
      Into = Value();
    };
    if (Arg == "--help" || Arg == "-h") {
      std::printf(kUsage, hostfw::kEbcDebugUsage, hostfw::FormatGuid(kDriverFileGuid).c_str(),
                  hostfw::FormatGuid(kPeiPcdDbHobGuid).c_str());
      std::exit(kExitSuccess);
    } else if (Arg == "--driver") {
      Result.Drivers.push_back(Value());
    } else if (Arg == "--fv-raw") {
      Result.RawSections.push_back(GuidAndFile(Arg, Value()));
    } else if (Arg == "--hob") {
      Result.Hobs.push_back(GuidAndFile(Arg, Value()));
    } else if (Arg == "--pcd-dxe") {
      Result.RawSections.emplace_back(kDriverFileGuid, Value());
    } else if (Arg == "--pcd-pei") {
      Once(Result.PeiImage);
    } else if (Arg == "--pcd-pei-patches") {
      Once(Result.PeiPatches);
    } else if (Arg == "--vars") {
      Once(Result.VariableFile);
    } else if (Arg == "--no-variable-lock") {
      Result.VariableLock = false;
    } else if (Arg == "--status") {
      Result.PrintStatus = true;
    } else if (Arg == "--trace") {
      Result.Trace = true;
    } else if (Arg == "--ebc-exceptions") {
      Result.EbcExceptions = true;
    } else if (Arg == "--timeout") {
      std::string Text = Value();
      char *End = nullptr;
      Result.Timeout = std::strtod(Text.c_str(), &End);
      if (Text.empty() || *End != 0 || !(Result.Timeout > 0))
        UsageError("--timeout expects a positive number of seconds");
    } else if (std::string Error; Result.EbcDebug.Accept(Arg, Value, Error)) {
      if (!Error.empty()) UsageError(Error);
    } else if (Arg == "--") {
      Result.Application.assign(Argv + Index + 1, Argv + Argc);
      break;
    } else if (Arg.rfind("-", 0) == 0 && Arg.size() > 1) {
      UsageError("unknown option '" + hostsupport::Printable(Arg) + "'");
    } else {
      Result.Application.assign(Argv + Index, Argv + Argc);
      break;
    }
  }
  if (std::string Error = Result.EbcDebug.Check(); !Error.empty()) UsageError(Error);
  if (Result.Drivers.empty() && Result.Application.empty()) UsageError("nothing to run: give --driver FILE or APP");
  if (!Result.PeiPatches.empty() && Result.PeiImage.empty()) {
    UsageError("--pcd-pei-patches needs --pcd-pei: the patch area is the second HOB of that name");
  }
  return Result;
}

// The contents of an input file; an unreadable or oversized one ends the run with exit
// code 2 before any image starts.
std::vector<uint8_t> ReadInput(const std::string &Path, size_t Limit, const char *What) {
  hostsupport::FileContents File = hostsupport::ReadFile(Path, Limit, What);
  if (!File) {
    std::fprintf(stderr, "efihost: %s\n", File.Error.c_str());
    std::exit(kExitUsage);
  }
  return std::move(File.Bytes);
}

// The UCS-2 form of a UTF-8 argument; characters beyond the first plane become
// surrogate pairs. Malformed UTF-8 is a usage error.
std::u16string ToUcs2(const std::string &Text) {
  size_t BadOffset = 0;
  std::optional<std::u16string> Converted = hostsupport::Utf8ToUtf16(Text, &BadOffset);
  if (!Converted) {
    UsageError("argument '" + hostsupport::Printable(Text) + "': " + hostsupport::MalformedUtf8Message(BadOffset));
  }
  return *Converted;
}

// Without --ebc-exceptions or a debugger, a VM exception halts the VM for good, and only
// --timeout ends the run: the exception is noted so that the timeout names it. The names
// are written before the timer runs; the handler only reads them.
constexpr size_t kExceptionNameSize = 64;
char ExceptionNames[MAX_EBC_EXCEPTION + 1][kExceptionNameSize];
volatile sig_atomic_t PendingException = -1;

VOID EFIAPI NoteExceptionAndHalt(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT) {
  PendingException = static_cast<sig_atomic_t>(Type);
  // As the VM's own default: a debugger that is attached sets this to leave the loop.
  volatile UINTN Resume = 0;
  while (Resume == 0) {}
}

// Replaces the VM's default callbacks (which halt) by ones that note the exception, then
// halt alike; false when they cannot all be registered.
bool NoteHaltingExceptions(EFI_DEBUG_SUPPORT_PROTOCOL *Support) {
  for (EFI_EXCEPTION_TYPE Type = 0; Type <= MAX_EBC_EXCEPTION; Type++) {
    std::snprintf(ExceptionNames[Type], kExceptionNameSize, "%s", ebcexceptions::ExceptionName(Type).c_str());
    Support->RegisterExceptionCallback(Support, 0, nullptr, Type);
    if (EFI_ERROR(Support->RegisterExceptionCallback(Support, 0, NoteExceptionAndHalt, Type))) return false;
  }
  return true;
}

void OnTimeout(int) {
  auto Put = [](const char *Text) {
    ssize_t Ignored = write(STDERR_FILENO, Text, std::strlen(Text));
    (void)Ignored;
  };
  Put("efihost: timed out");
  if (sig_atomic_t Type = PendingException; Type >= 0 && Type <= MAX_EBC_EXCEPTION) {
    Put(": the EBC VM halted on the exception ");
    Put(ExceptionNames[Type]);
    Put(" (--ebc-exceptions reports it and lets the VM go on)");
  }
  Put("\n");
  _exit(kExitTimeout);
}

void ArmTimeout(double Seconds) {
  std::signal(SIGALRM, OnTimeout);
  itimerval Timer{};
  Timer.it_value.tv_sec = static_cast<time_t>(Seconds);
  Timer.it_value.tv_usec = static_cast<suseconds_t>((Seconds - static_cast<double>(Timer.it_value.tv_sec)) * 1e6);
  if (Timer.it_value.tv_sec == 0 && Timer.it_value.tv_usec == 0) Timer.it_value.tv_usec = 1;
  setitimer(ITIMER_REAL, &Timer, nullptr);
}

// An image file, read before any image runs.
struct ImageFile {
  std::string Path;
  std::vector<uint8_t> Bytes;
};

ImageFile ReadImage(const std::string &Path) {
  return {Path, ReadInput(Path, hostsupport::kPeImageLimit, "a PE image")};
}

// Loads and starts one image; a load error ends the run with exit code 2.
EFI_STATUS RunImage(hostfw::Firmware &Fw, const ImageFile &Image, const std::u16string *Options,
                    hostfw::EbcDebugSession *EbcDebug) {
  hostfw::ImageLoad Load = Fw.LoadImageBytes(Image.Bytes, Image.Path);
  if (!Load) {
    std::fprintf(stderr, "efihost: cannot load %s\n", Load.Error.c_str());
    std::exit(kExitUsage);
  }
  const hostfw::ImageInfo *Info = Fw.FindImage(Load.Handle);
  efihost::NoteImageRange(Image.Path, Info->MappedBase, Info->SizeOfImage);
  if (Options != nullptr) Fw.SetLoadOptions(Load.Handle, *Options);
  std::string DebugError;
  if (EbcDebug != nullptr && !EbcDebug->BeforeStart(Load.Handle, /*Application=*/Options != nullptr, DebugError)) {
    std::fprintf(stderr, "efihost: %s\n", DebugError.c_str());
    std::exit(kExitUsage);
  }
  EFI_STATUS Status = Fw.StartImage(Load.Handle);
  if (!Fw.LastError().empty()) std::fprintf(stderr, "efihost: %s\n", Fw.LastError().c_str());
  return Status;
}

}  // namespace

// The files a run writes (the trace, the variable store written back) against those it
// reads, before anything is opened for writing.
void CheckOutputPaths(const Options &Opts) {
  std::vector<hostsupport::NamedPath> Inputs;
  for (const std::string &Path : Opts.Drivers) Inputs.push_back({Path, "--driver"});
  if (!Opts.Application.empty()) Inputs.push_back({Opts.Application[0], "the application"});
  for (const auto &[Guid, Path] : Opts.RawSections) Inputs.push_back({Path, "a section file"});
  for (const auto &[Guid, Path] : Opts.Hobs) Inputs.push_back({Path, "--hob"});
  Inputs.push_back({Opts.PeiImage, "--pcd-pei"});
  Inputs.push_back({Opts.PeiPatches, "--pcd-pei-patches"});
  Inputs.push_back({Opts.EbcDebug.SymbolsFile, "--ebc-symbols"});
  std::vector<hostsupport::NamedPath> Outputs = {{Opts.VariableFile, "--vars"}};
  if (Opts.EbcDebug.Trace) Outputs.push_back({Opts.EbcDebug.TraceFile, "--trace-ebc"});
  if (std::string Clash = hostsupport::CheckOutputPaths(Outputs, Inputs); !Clash.empty()) UsageError(Clash);
}

int main(int Argc, char **Argv) {
  Options Opts = ParseOptions(Argc, Argv);
  CheckOutputPaths(Opts);
  // Armed before any input is opened, so that a FIFO without a writer (or a trace FIFO
  // without a reader) cannot hold the run past it.
  if (Opts.Timeout > 0) ArmTimeout(Opts.Timeout);
  // Every input is read and checked before any image runs.
  std::vector<ImageFile> Drivers;
  for (const std::string &Path : Opts.Drivers) Drivers.push_back(ReadImage(Path));
  ImageFile Application;
  std::u16string LoadOptions;
  if (!Opts.Application.empty()) {
    Application = ReadImage(Opts.Application[0]);
    for (const std::string &Arg : Opts.Application) {
      if (!LoadOptions.empty()) LoadOptions += u' ';
      LoadOptions += ToUcs2(Arg);
    }
  }
  hostfw::Firmware Fw;
  Fw.SetConsoleEcho(true);
  if (Opts.Trace) {
    Fw.SetTraceHook([](const std::string &Line) { std::fprintf(stderr, "trace: %s\n", Line.c_str()); });
  }
  using hostsupport::kGuidHobDataLimit;
  using hostsupport::kRawSectionLimit;
  using hostfw::operator==;
  configdb_image::DatabaseInputs Database;
  for (auto &[Guid, Path] : Opts.RawSections) {
    std::vector<uint8_t> Data = ReadInput(Path, kRawSectionLimit, "a section");
    if (Guid == kDriverFileGuid && Database.Dxe.Path.empty()) Database.Dxe = {Path, Data};
    Fw.AddFvRawSection(Guid, Data);
  }
  auto AddHob = [&](const EFI_GUID &Guid, const std::string &Path) {
    std::vector<uint8_t> Data = ReadInput(Path, kGuidHobDataLimit, "the data of a HOB");
    if (Guid == kPeiPcdDbHobGuid) Database.NoteHob({Path, Data});
    Fw.AddGuidHob(Guid, Data);
  };
  for (auto &[Guid, Path] : Opts.Hobs) AddHob(Guid, Path);
  if (!Opts.PeiImage.empty()) AddHob(kPeiPcdDbHobGuid, Opts.PeiImage);
  if (!Opts.PeiPatches.empty()) AddHob(kPeiPcdDbHobGuid, Opts.PeiPatches);
  if (!Opts.VariableFile.empty()) {
    std::string Error = Fw.LoadVariables(Opts.VariableFile);
    if (Error.empty()) Error = hostfw::CheckVariableStoreWritable(Opts.VariableFile);
    if (!Error.empty()) {
      std::fprintf(stderr, "efihost: %s\n", Error.c_str());
      return kExitUsage;
    }
  }
  if (Opts.VariableLock) Fw.InstallVariableLock();
  std::unique_ptr<hostfw::EbcDebugSession> EbcDebug;
  if (Opts.EbcDebug.Any()) {
    std::string Error;
    EbcDebug = std::make_unique<hostfw::EbcDebugSession>(Fw, Opts.EbcDebug, Error);
    if (!Error.empty()) {
      std::fprintf(stderr, "efihost: %s\n", Error.c_str());
      return kExitUsage;
    }
  }
  Fw.SetResetHook([&](uint32_t Type, EFI_STATUS Status, const std::u16string &Data) {
    std::string Why;
    for (char16_t Unit : Data) Why += Unit < 0x80 ? static_cast<char>(Unit) : '?';
    Why = hostsupport::Printable(Why);
    std::fprintf(stderr, "efihost: ResetSystem(%s, %s)%s%s: the run ends\n", hostfw::ResetTypeName(Type),
                 hostfw::StatusName(Status).c_str(), Why.empty() ? "" : ": ", Why.c_str());
    if (!Opts.VariableFile.empty()) {
      std::string Error = Fw.SaveVariables(Opts.VariableFile);
      if (!Error.empty()) std::fprintf(stderr, "efihost: %s\n", Error.c_str());
    }
    if (Opts.PrintStatus) {
      const std::string &Text = Fw.ConsoleText();
      if (!Text.empty() && Text.back() != '\n') std::printf("\n");
      std::printf("status 0x%016llx\n", static_cast<unsigned long long>(Status));
    }
    std::fflush(stdout);
    std::exit(kExitReset);
  });
  efihost::InstallImageCrashReport(kExitImageCrash);

  // With --ebc-exceptions the reporter goes in as soon as a driver has published EBC
  // debug support, so that later EBC drivers are covered too.
  bool ReporterInstalled = false, HaltsNoted = false;
  auto InstallEbcExceptionReporter = [&] {
    const EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
    auto *DebugSupport = (EFI_DEBUG_SUPPORT_PROTOCOL *)Fw.LocateProtocol(DebugSupportGuid);
    if (DebugSupport == nullptr || DebugSupport->Isa != IsaEbc) return;
    if (Opts.EbcExceptions && !ReporterInstalled) {
      ReporterInstalled = !EFI_ERROR(ebcexceptions::InstallReporter(DebugSupport, stderr));
    } else if (!Opts.EbcExceptions && !EbcDebug && Opts.Timeout > 0 && !HaltsNoted) {
      HaltsNoted = NoteHaltingExceptions(DebugSupport);
    }
  };
  EFI_STATUS RunStatus = EFI_SUCCESS;
  for (const ImageFile &Driver : Drivers) {
    EFI_STATUS Status = RunImage(Fw, Driver, nullptr, EbcDebug.get());
    std::fprintf(stderr, "efihost: driver %s: %s\n", Driver.Path.c_str(), hostfw::StatusName(Status).c_str());
    if (Status == EFI_VOLUME_CORRUPTED) {
      for (const std::string &Line : configdb_image::ExplainDatabaseRefusal(Database)) {
        std::fprintf(stderr, "efihost: %s\n", Line.c_str());
      }
    }
    if (EFI_ERROR(Status) && RunStatus == EFI_SUCCESS) RunStatus = Status;
    InstallEbcExceptionReporter();
    if (EbcDebug) EbcDebug->Attach();
  }
  if (Opts.EbcExceptions && !ReporterInstalled) {
    std::fprintf(stderr, "efihost: --ebc-exceptions: no EBC debug support to register with\n");
    return kExitUsage;
  }
  if (!Opts.Application.empty()) {
    // As a boot manager does before it boots an option.
    const EFI_GUID ReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT_INIT;
    Fw.SignalEventGroup(ReadyToBoot);
    RunStatus = RunImage(Fw, Application, &LoadOptions, EbcDebug.get());
    if (RunStatus != EFI_SUCCESS) {
      std::fprintf(stderr, "efihost: %s returned %s\n", Opts.Application[0].c_str(),
                   hostfw::StatusName(RunStatus).c_str());
    }
  }
  if (std::string Error = EbcDebug ? EbcDebug->FinishTrace() : ""; !Error.empty()) {
    std::fprintf(stderr, "efihost: %s\n", Error.c_str());
    return kExitUsage;
  }
  if (!Opts.VariableFile.empty()) {
    std::string Error = Fw.SaveVariables(Opts.VariableFile);
    if (!Error.empty()) {
      std::fprintf(stderr, "efihost: %s\n", Error.c_str());
      return kExitUsage;
    }
  }
  if (Opts.PrintStatus) {
    if (Fw.ConOutLineOpen()) std::printf("\n");
    std::printf("status 0x%016llx\n", static_cast<unsigned long long>(RunStatus));
  }
  std::fflush(stdout);
  if (uint64_t Exceptions = ebcexceptions::ReportedExceptions(); ReporterInstalled && Exceptions != 0) {
    std::fprintf(stderr, "efihost: --ebc-exceptions: %llu VM exception%s reported; exit code %d\n",
                 static_cast<unsigned long long>(Exceptions), Exceptions == 1 ? "" : "s", kExitEbcException);
    return kExitEbcException;
  }
  return RunStatus == EFI_SUCCESS ? kExitSuccess : kExitStatus;
}
