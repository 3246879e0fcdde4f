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
#include "hostfw/EfiHostPci.h"
#include "hostfw/EbcImageRegistry.h"
#include "hostfw/EfiHostFaults.h"
#include "hostfw/Firmware.h"
#include "hostfw/ImageCrashReport.h"
#include "hostfw/PciDevice.h"
#include "platform/BuildSettings.h"
#include "platform/DebugSupport.h"
#include "platform/EbcProtocol.h"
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
constexpr int kExitMemoryError = 7;

const EFI_GUID kDriverFileGuid = DRIVER_FILE_GUID_INIT;
const EFI_GUID kPeiPcdDbHobGuid = PEI_PCD_DB_HOB_GUID_INIT;

// This is a printf format: its three %s take kEbcDebugUsage and the two GUIDs in that order, and a
// literal percent sign has to be doubled, as in 0x%%016x.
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
  --pci-device CONFIG[,rom=ROM][,model=ramdisk[,blocks=N]]
                          add a PCI function whose configuration space is the 256 or
                          4096 bytes of CONFIG, with the option ROM ROM, and the
                          RAM-backed storage card of N 512-byte blocks (64 by
                          default) behind its BAR 0; repeatable (see "PCI functions")
  --pci-trace             log each access to a PCI function to stderr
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

A fault in EBC code ends the run with a report in EBC terms: a VM exception (unless
--ebc-exceptions), a processor fault while the interpreter runs EBC code, or one in
efihost's own code while it serves a call of EBC code (a pointer that points nowhere).
The first line is "efihost: EBC fault: WHAT in IMAGE at RVA 0xN", FUNCTION+0xN following
in parentheses where a map names it; then the instruction disassembled, R0 to R7, Flags
and Ip, and the EBC call stack with the functions' names ("#N  ADDRESS  NAME"). Under
--ebc-debug the debugger stops there first.
An image that registers exception callbacks of its own replaces efihost's for those
types: a C program built by ebc-cc reports its VM exceptions itself and returns
EFI_ABORTED (exit code 1).
A fault in efihost's own code for a native caller names the images on the stack.

Pool blocks carry guard bytes, checked at FreePool, when an image is unloaded and at the
end of the run: an overrun or underrun, a double free or a FreePool of what no
AllocatePool returned ends the run with "efihost: memory error: ..." and the blocks'
allocating and freeing calls ("allocated by IMAGE: NAME (IMAGE+0xN), EBC, called from
FUNCTION+0xN"). Each run of AllocatePages is followed by an inaccessible guard page (not
in the memory map; an AllocateAddress of it is given it): an access there is an overrun,
reported as a memory error with the run's allocating call, then as the fault of the EBC
code that made it. A FreePages of pages never allocated, of a range not wholly within
one run, or of pages already freed is a memory error too.

The trace file (--trace-ebc=FILE) and the variable store are outputs: one that names an
input file or the other output (the same file, through links too) is refused before
anything is opened for writing. The trace is written line by line, complete up to the
last instruction run when --timeout, a fault or a memory error ends the run; a trace that cannot be
written is named and ends the run with exit code 2. --timeout counts from the start,
input files included.

PCI functions: device 1, 2, ... on bus 0 in the order given, each a controller handle
with PciRoot(0x0)/Pci(DEVICE,0x0) and EFI_PCI_IO_PROTOCOL. A BAR of CONFIG holds what
the sizing probe reads back (0xFFFFF000: 4 KiB of 32-bit memory; 0xFFFFFFE1: 32 bytes of
I/O; 0: none); efihost assigns bus addresses (memory from 0x80000000, I/O from 0x1000)
and backs each BAR with memory, at most 16 MiB (256 bytes of I/O). A ROM of up to 16 MiB
is read through its chain of images before any image runs, and refused, naming the
image and the field, when malformed or compressed. After the drivers have started, the
EFI images of each ROM for the function's vendor and device IDs (EBC through
EFI_EBC_PROTOCOL, or x64) are loaded from the ROM and started, each reported on stderr
as "efihost: option ROM image ROM@0xOFFSET: STATUS"; then every function is connected.
--pci-trace lines, on stderr:
  pci 0000:00:DD.F Mem.Read|Mem.Write|Io.Read|Io.Write [fifo|fill] u8|u16|u32|u64
      barN+0xOFFSET xCOUNT = VALUE...     (up to 8 values, then ...)
  pci 0000:00:DD.F Pci.Read|Pci.Write ... cfg+0xOFFSET xCOUNT = VALUE...
  pci 0000:00:DD.F PollMem|PollIo WIDTH barN+0xOFFSET mask M value V = R after T ns: STATUS
  pci 0000:00:DD.F Map OPERATION BYTES bytes = DEVICE-ADDRESS, Unmap DEVICE-ADDRESS
  pci 0000:00:DD.F DMA read|write DEVICE-ADDRESS BYTES bytes[: refused, WHY]
and lines for CopyMem, AllocateBuffer, FreeBuffer, Attributes and the device model; a
refused call ends in ": STATUS". Device addresses are handed out from 0x10000000.

The ready-to-boot event group is signalled just before the application starts.

ResetSystem (or a watchdog timer that expires, as EfiResetCold with EFI_TIMEOUT) ends
the run at once: the reset is named on stderr, the variable store is written back,
and --status prints the reset's status.

Exit codes: 0 the status is EFI_SUCCESS; 1 any other status (named on stderr);
2 usage, load or write error; 3 timeout; 4 a fault: a processor fault in an image or in
efihost serving one, or a VM exception without --ebc-exceptions; 5 --ebc-exceptions
printed a VM exception (whatever the status: after a fatal one the status is only
what R7 held); 6 the platform was reset; 7 a memory error in the pool or the pages.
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
  bool PciTrace = false;
  std::vector<efihost::PciDeviceOption> PciDevices;
  bool EbcExceptions = false;
  hostfw::EbcDebugOptions EbcDebug;
  double Timeout = 0;
  std::vector<std::string> Application;  // APP ARGS...
  std::set<std::string> Given;           // the options that name one file each
};

// Ends the process, so code after a call can rely on the value being good, as GuidAndFile does
// when it dereferences Guid.
[[noreturn]] void UsageError(const std::string &Message) {
  std::fprintf(stderr, "efihost: %s\nTry 'efihost --help'.\n", Message.c_str());
  std::exit(kExitUsage);
}

// Splits at the first equals sign, so the file name may contain more of them. Without one, substr
// takes the whole value and the npos test refuses it; an empty name after the sign is refused as
// well.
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
    } else if (Arg == "--pci-device") {
      efihost::PciDeviceOption Device;
      if (std::string Error = efihost::ParsePciDeviceOption(Value(), Device); !Error.empty()) UsageError(Error);
      Result.PciDevices.push_back(Device);
    } else if (Arg == "--pci-trace") {
      Result.PciTrace = true;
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
  if (Result.Drivers.empty() && Result.Application.empty() && Result.PciDevices.empty())
    UsageError("nothing to run: give --driver FILE, --pci-device CONFIG or APP");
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
  // A member of a local object is not moved on return by itself; without std::move the whole file
  // would be copied.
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

void OnTimeout(int) {
  auto Put = [](const char *Text) {
    ssize_t Ignored = write(STDERR_FILENO, Text, std::strlen(Text));
    (void)Ignored;
  };
  Put("efihost: timed out\n");
  _exit(kExitTimeout);
}

// The timer fires once, since it_interval stays zero. 2.5 seconds become tv_sec 2 and tv_usec
// 500000.
void ArmTimeout(double Seconds) {
  std::signal(SIGALRM, OnTimeout);
  itimerval Timer{};
  Timer.it_value.tv_sec = static_cast<time_t>(Seconds);
  Timer.it_value.tv_usec = static_cast<suseconds_t>((Seconds - static_cast<double>(Timer.it_value.tv_sec)) * 1e6);
  // A zero it_value would disarm the timer instead of firing at once, so a timeout of 0.0000001
  // seconds is raised to one microsecond.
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
EFI_STATUS RunImage(hostfw::Firmware &Fw, const ImageFile &Image, const std::u16string *Options) {
  hostfw::ImageLoad Load = Fw.LoadImageBytes(Image.Bytes, Image.Path);
  if (!Load) {
    std::fprintf(stderr, "efihost: cannot load %s\n", Load.Error.c_str());
    std::exit(kExitUsage);
  }
  if (Options != nullptr) Fw.SetLoadOptions(Load.Handle, *Options);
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
  for (const auto &[Image, Map] : Opts.EbcDebug.Symbols) Inputs.push_back({Map, "--ebc-symbols"});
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
  // The symbols maps named for the images on the command line are read and checked now;
  // a map beside an image is read when the image loads.
  hostfw::EbcImageRegistry &Registry = hostfw::ImageRegistry();
  if (!Opts.Application.empty()) Registry.SetApplication(Opts.Application[0]);
  for (const auto &[Image, Map] : Opts.EbcDebug.Symbols) Registry.NameMap(Image, Map);
  {
    std::vector<std::pair<std::string, std::span<const uint8_t>>> Files;
    for (const ImageFile &Driver : Drivers) Files.emplace_back(Driver.Path, Driver.Bytes);
    if (!Opts.Application.empty()) Files.emplace_back(Application.Path, Application.Bytes);
    if (std::string Error = Registry.CheckNamedMaps(Files); !Error.empty()) {
      std::fprintf(stderr, "efihost: %s\n", Error.c_str());
      return kExitUsage;
    }
  }
  std::vector<efihost::PciInputs> PciInputs;
  if (std::string Error = efihost::ReadPciInputs(Opts.PciDevices, PciInputs); !Error.empty()) {
    std::fprintf(stderr, "efihost: %s\n", Error.c_str());
    return kExitUsage;
  }
  hostfw::Firmware Fw;
  Fw.SetConsoleEcho(true);
  Fw.SetMemoryErrorHook(efihost::EndOnMemoryError);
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
  if (Opts.PciTrace) {
    hostfw::SetPciTraceHook(Fw, [](const std::string &Line) { std::fprintf(stderr, "%s\n", Line.c_str()); });
  }
  if (std::string Error = efihost::AddPciDevices(Fw, PciInputs); !Error.empty()) {
    std::fprintf(stderr, "efihost: %s\n", Error.c_str());
    return kExitUsage;
  }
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
  efihost::SetEbcFaultHook(efihost::ReportEbcProcessorFault);
  efihost::SetFaultEnding(EbcDebug.get(), kExitImageCrash, kExitMemoryError);
  // Every image efihost loads is known to the reports (and its map read) before it runs.
  Fw.SetImageHook(
      [&](hostfw::ImageEvent Event, EFI_HANDLE Handle, const hostfw::ImageInfo &Info, std::span<const uint8_t> Bytes) {
        std::string Error;
        if (Event == hostfw::ImageEvent::Loaded) {
          efihost::NoteImageRange(Info.Name, Info.MappedBase, Info.SizeOfImage);
          std::vector<std::string> Warnings;
          Error = Registry.Add(Info, Bytes, Warnings);
          for (const std::string &Warning : Warnings) std::fprintf(stderr, "efihost: warning: %s\n", Warning.c_str());
        } else if (Event == hostfw::ImageEvent::Starting) {
          if (EbcDebug) EbcDebug->BeforeStart(Handle, Error);
        } else {
          Registry.MarkUnloaded(reinterpret_cast<uint64_t>(Info.MappedBase));
        }
        if (!Error.empty()) {
          std::fprintf(stderr, "efihost: %s\n", Error.c_str());
          std::exit(kExitUsage);
        }
      });
  if (EbcDebug) {
    // Thunks are made in code pool; each is complete by the next service call.
    Fw.SetPoolHook([&](VOID *Block, size_t Size, EFI_MEMORY_TYPE Type) {
      if (Type == EfiBootServicesCode || Type == EfiRuntimeServicesCode || Type == EfiLoaderCode)
        EbcDebug->NoteCodeBlock(reinterpret_cast<uint64_t>(Block), Size);
    });
    Fw.SetCallHook([&](hostfw::Service, EFI_TPL) { EbcDebug->FindThunks(); });
  }

  // With --ebc-exceptions the reporter goes in as soon as a driver has published EBC
  // debug support, so that later EBC drivers are covered too.
  // Without it every VM exception is a fault that ends the run with its report; a tracer or
  // debugger then takes the exception types it handles itself.
  bool ReporterInstalled = false, FaultReportInstalled = false;
  auto InstallEbcExceptionReporter = [&] {
    const EFI_GUID DebugSupportGuid = EFI_DEBUG_SUPPORT_PROTOCOL_GUID_INIT;
    const EFI_GUID EbcGuid = EFI_EBC_PROTOCOL_GUID_INIT;
    auto *DebugSupport = (EFI_DEBUG_SUPPORT_PROTOCOL *)Fw.LocateProtocol(DebugSupportGuid);
    if (DebugSupport == nullptr || DebugSupport->Isa != IsaEbc) return;
    // The interpreter is the image whose code serves the protocols.
    Registry.MarkInterpreterAt(reinterpret_cast<uint64_t>(DebugSupport->RegisterExceptionCallback));
    if (auto *Ebc = static_cast<EFI_EBC_PROTOCOL *>(Fw.LocateProtocol(EbcGuid)); Ebc != nullptr)
      Registry.MarkInterpreterAt(reinterpret_cast<uint64_t>(Ebc->CreateThunk));
    if (Opts.EbcExceptions && !ReporterInstalled) {
      ReporterInstalled = !EFI_ERROR(ebcexceptions::InstallReporter(DebugSupport, stderr));
    } else if (!Opts.EbcExceptions && !FaultReportInstalled) {
      FaultReportInstalled = efihost::InstallVmFaultReport(DebugSupport);
    }
  };
  EFI_STATUS RunStatus = EFI_SUCCESS;
  for (const ImageFile &Driver : Drivers) {
    EFI_STATUS Status = RunImage(Fw, Driver, nullptr);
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
  if (!Opts.PciDevices.empty()) {
    // As a PCI bus driver does once the drivers are in: the cards' ROMs, then connection.
    EFI_STATUS Status = efihost::StartPciDevices(Fw);
    if (EFI_ERROR(Status) && RunStatus == EFI_SUCCESS) RunStatus = Status;
  }
  if (!Opts.Application.empty()) {
    // As a boot manager does before it boots an option.
    const EFI_GUID ReadyToBoot = EFI_EVENT_GROUP_READY_TO_BOOT_INIT;
    Fw.SignalEventGroup(ReadyToBoot);
    RunStatus = RunImage(Fw, Application, &LoadOptions);
    if (RunStatus != EFI_SUCCESS) {
      std::fprintf(stderr, "efihost: %s returned %s\n", Opts.Application[0].c_str(),
                   hostfw::StatusName(RunStatus).c_str());
    }
  }
  Fw.CheckPoolGuards("at exit");  // a damaged block ends the run with its report
  for (const std::string &Unused : Registry.UnusedNamedMaps())
    std::fprintf(stderr, "efihost: warning: --ebc-symbols %s: no such image was loaded\n", Unused.c_str());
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
