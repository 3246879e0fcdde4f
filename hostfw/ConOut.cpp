// ConOut and StdErr: UCS-2 text captured as UTF-8, "\r\n" written as "\n", optionally
// echoed to stdout and stderr.
#include <cstdio>

#include "hostfw/Core.h"

namespace hostfw {
namespace {

void AppendUtf8(std::string &Out, uint32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | Code >> 6);
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | Code >> 12);
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | Code >> 18);
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

std::string ToUtf8(const CHAR16 *String) {
  std::string Out;
  for (const CHAR16 *C = String; *C != 0; C++) {
    uint32_t Code = *C;
    if (Code == '\r' && C[1] == '\n') continue;
    if (Code >= 0xD800 && Code < 0xDC00 && C[1] >= 0xDC00 && C[1] < 0xE000) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (C[1] - 0xDC00);
      C++;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

// Both consoles are captured in one text; the echo keeps them apart, ConOut on the
// process's stdout and StdErr on its stderr.
EFI_STATUS Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String, std::FILE *Echo) {
  ServiceCall Call(Service::OutputString, {U(This)});
  if (String == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  Firmware::State &S = Core();
  std::string Text = ToUtf8(String);
  S.Console += Text;
  if (Echo == stdout && !Text.empty()) S.ConOutLineOpen = Text.back() != '\n';
  if (S.ConsoleEcho) {
    std::fwrite(Text.data(), 1, Text.size(), Echo);
    std::fflush(Echo);
  }
  return Call.Return(EFI_SUCCESS);
}

EFI_STATUS EFIAPI OutputStringService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return Output(This, String, stdout);
}

EFI_STATUS EFIAPI ErrorStringService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  return Output(This, String, stderr);
}

// The members that only steer a screen succeed and do nothing.
EFI_STATUS EFIAPI ConsoleNoOp() { return EFI_SUCCESS; }

EFI_STATUS EFIAPI QueryModeService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                   UINTN *Rows) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  if (Columns != nullptr) *Columns = 80;
  if (Rows != nullptr) *Rows = 25;
  return EFI_SUCCESS;
}

}  // namespace

void InitConsole(Firmware::State &S) {
  VOID *NoOp = reinterpret_cast<VOID *>(ConsoleNoOp);
  S.ConOut.Reset = NoOp;
  S.ConOut.OutputString = OutputStringService;
  S.ConOut.TestString = NoOp;
  S.ConOut.QueryMode = reinterpret_cast<VOID *>(QueryModeService);
  S.ConOut.SetMode = NoOp;
  S.ConOut.SetAttribute = NoOp;
  S.ConOut.ClearScreen = NoOp;
  S.ConOut.SetCursorPosition = NoOp;
  S.ConOut.EnableCursor = NoOp;
  // SIMPLE_TEXT_OUTPUT_MODE: MaxMode 1, the rest 0.
  S.ConOutMode[0] = 1;
  S.ConOut.Mode = S.ConOutMode.data();
  S.StdErr = S.ConOut;
  S.StdErr.OutputString = ErrorStringService;
}

}  // namespace hostfw
