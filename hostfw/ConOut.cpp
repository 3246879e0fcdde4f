// ConOut and StdErr: UCS-2 text captured as UTF-8, "\r\n" written as "\n", optionally
// echoed to stdout and stderr. The screen it stands for is one mode of 80 x 25: the mode keeps the
// cursor moving as text is written (wrapping at the last column, the last row
// scrolling), and the attribute and cursor as set. TestString accepts the characters
// such a text screen shows: printable ASCII and Latin-1, box drawing, block elements,
// geometric shapes and arrows, with CR, LF, BS and TAB.
#include <cstdio>

#include "hostfw/Core.h"
#include "platform/TextOutputMode.h"

namespace hostfw {
namespace {

constexpr INT32 kColumns = 80;
constexpr INT32 kRows = 25;

// Picks the length by range, then spreads the bits over the bytes, six in each continuation byte.
// U+20AC takes the three-byte branch and gives E2 82 AC.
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

// String must end in a zero unit. Looking ahead at C[1] stays in bounds because C itself is not
// the terminator.
std::string ToUtf8(const CHAR16 *String) {
  std::string Out;
  for (const CHAR16 *C = String; *C != 0; C++) {
    uint32_t Code = *C;
    // Only a CR directly before LF is dropped; a lone CR is kept.
    if (Code == '\r' && C[1] == '\n') continue;
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. The extra C++ consumes the low half, which would otherwise be encoded again. An
    // unpaired half goes through as it stands, as three bytes.
    if (Code >= 0xD800 && Code < 0xDC00 && C[1] >= 0xDC00 && C[1] < 0xE000) {
      Code = 0x10000 + ((Code - 0xD800) << 10) + (C[1] - 0xDC00);
      C++;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

SIMPLE_TEXT_OUTPUT_MODE &Mode() { return *reinterpret_cast<SIMPLE_TEXT_OUTPUT_MODE *>(Core().ConOutMode.data()); }

void NextRow(SIMPLE_TEXT_OUTPUT_MODE &M) {
  if (M.CursorRow < kRows - 1) M.CursorRow++;
}

void MoveCursor(const CHAR16 *String) {
  SIMPLE_TEXT_OUTPUT_MODE &M = Mode();
  for (const CHAR16 *C = String; *C != 0; C++) {
    switch (*C) {
      case u'\r': M.CursorColumn = 0; break;
      case u'\n': NextRow(M); break;
      case u'\b':
        if (M.CursorColumn > 0) M.CursorColumn--;
        break;
      default:
        if (*C >= 0xDC00 && *C < 0xE000) break;  // the second half of a pair takes no cell
        if (++M.CursorColumn == kColumns) {
          M.CursorColumn = 0;
          NextRow(M);
        }
    }
  }
}

bool Displayable(CHAR16 C) {
  struct Range {
    CHAR16 First, Last;
  };
  static const Range Ranges[] = {
      {0x0008, 0x000A},  // BS, TAB, LF
      {0x000D, 0x000D},  // CR
      {0x0020, 0x007E},  // ASCII
      {0x00A0, 0x00FF},  // Latin-1
      {0x2190, 0x2193},  // arrows
      {0x2500, 0x25FF},  // box drawing, block elements, geometric shapes
  };
  for (const Range &R : Ranges) {
    if (C >= R.First && C <= R.Last) return true;
  }
  return false;
}

// Both consoles are captured in one text; the echo keeps them apart, ConOut on the
// process's stdout and StdErr on its stderr. Only ConOut's text moves the cursor of the
// screen the mode describes.
EFI_STATUS Output(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String, std::FILE *Echo) {
  ServiceCall Call(Service::OutputString, {U(This)});
  if (String == nullptr) return Call.Return(EFI_INVALID_PARAMETER);
  Firmware::State &S = Core();
  std::string Text = ToUtf8(String);
  if (Echo == stdout) {
    MoveCursor(String);
    if (!Text.empty()) S.ConOutLineOpen = Text.back() != '\n';
  }
  S.Console += Text;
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

EFI_STATUS EFIAPI TestStringService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  for (const CHAR16 *C = String; *C != 0; C++) {
    if (!Displayable(*C)) return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ClearScreenService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
  Mode().CursorColumn = 0;
  Mode().CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResetService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN) {
  Mode().Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  Mode().Mode = 0;
  return ClearScreenService(This);
}

EFI_STATUS EFIAPI QueryModeService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  if (Columns == nullptr || Rows == nullptr) return EFI_INVALID_PARAMETER;
  *Columns = kColumns;
  *Rows = kRows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetModeService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  if (ModeNumber != 0) return EFI_UNSUPPORTED;
  Mode().Mode = 0;
  return ClearScreenService(This);
}

EFI_STATUS EFIAPI SetAttributeService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Attribute) {
  if (Attribute > 0x7F) return EFI_UNSUPPORTED;
  Mode().Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetCursorPositionService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Column, UINTN Row) {
  if (Column >= static_cast<UINTN>(kColumns) || Row >= static_cast<UINTN>(kRows)) return EFI_UNSUPPORTED;
  Mode().CursorColumn = static_cast<INT32>(Column);
  Mode().CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EnableCursorService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN Visible) {
  Mode().CursorVisible = Visible ? TRUE : FALSE;
  return EFI_SUCCESS;
}

}  // namespace

void InitConsole(Firmware::State &S) {
  static_assert(sizeof(S.ConOutMode) >= sizeof(SIMPLE_TEXT_OUTPUT_MODE));
  S.ConOut.Reset = reinterpret_cast<VOID *>(ResetService);
  S.ConOut.OutputString = OutputStringService;
  S.ConOut.TestString = reinterpret_cast<VOID *>(TestStringService);
  S.ConOut.QueryMode = reinterpret_cast<VOID *>(QueryModeService);
  S.ConOut.SetMode = reinterpret_cast<VOID *>(SetModeService);
  S.ConOut.SetAttribute = reinterpret_cast<VOID *>(SetAttributeService);
  S.ConOut.ClearScreen = reinterpret_cast<VOID *>(ClearScreenService);
  S.ConOut.SetCursorPosition = reinterpret_cast<VOID *>(SetCursorPositionService);
  S.ConOut.EnableCursor = reinterpret_cast<VOID *>(EnableCursorService);
  auto *M = reinterpret_cast<SIMPLE_TEXT_OUTPUT_MODE *>(S.ConOutMode.data());
  *M = SIMPLE_TEXT_OUTPUT_MODE{1, 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), 0, 0, TRUE};
  S.ConOut.Mode = S.ConOutMode.data();
  S.StdErr = S.ConOut;
  S.StdErr.OutputString = ErrorStringService;
}

}  // namespace hostfw
