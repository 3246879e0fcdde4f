// The freestanding VM-exception reporter that ebc-run and efihost share: the text of a
// report, cut to any buffer size, and the reporter on a debug support protocol of the
// test's own.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/EbcExceptionReport.h"

namespace {

// Checks the text of EBC exception reports first, then the reporter that prints them. The
// formatter tests feed fixed register values and compare whole lines, names and cut-off prefixes.
// For the reporter, Register plays the debug support protocol and keeps callbacks in Slots, Raise
// invokes one as a virtual machine would, and the printed lines return through Collect into
// Printed. These free functions share their state through globals, so the Reporter fixture resets
// the slots, the failing type and the lines before each test.
EFI_SYSTEM_CONTEXT_EBC SampleContext() {
  EFI_SYSTEM_CONTEXT_EBC Context{};
  Context.R0 = 0x7FF0ABCD;
  Context.R1 = 7;
  Context.R7 = 0x800000000000000E;
  Context.Flags = 1;
  Context.ControlFlags = 0x55;  // not printed
  Context.Ip = 0x10A0;
  return Context;
}

// The returned string is a copy made up to the NUL, so it outlives the local buffer.
std::string Format(EFI_EXCEPTION_TYPE Type, const EFI_SYSTEM_CONTEXT_EBC &Context) {
  CHAR8 Line[EBC_EXCEPTION_LINE_SIZE];
  FormatEbcException(Line, sizeof(Line), Type, &Context);
  return Line;
}

TEST(EbcExceptionReportTest, LinesNameTheExceptionAndShowTheRegistersInCapitals) {
  // MAX_EBC_EXCEPTION is itself the last named type, single step; 11 is the first beyond it and is
  // printed as a number. Registers carry no leading zeros.
  struct Case {
    EFI_EXCEPTION_TYPE Type;
    const char *Line;
  } Cases[] = {
      {EXCEPT_EBC_DIVIDE_ERROR,
       "EBC EXCEPT_EBC_DIVIDE_ERROR at Ip 0x10A0: R0=0x7FF0ABCD R1=0x7 R2=0x0 R3=0x0 R4=0x0 R5=0x0 R6=0x0 "
       "R7=0x800000000000000E Flags=0x1"},
      {EXCEPT_EBC_UNDEFINED,
       "EBC EXCEPT_EBC_UNDEFINED at Ip 0x10A0: R0=0x7FF0ABCD R1=0x7 R2=0x0 R3=0x0 R4=0x0 "
       "R5=0x0 R6=0x0 R7=0x800000000000000E Flags=0x1"},
      {MAX_EBC_EXCEPTION,
       "EBC EXCEPT_EBC_SINGLE_STEP at Ip 0x10A0: R0=0x7FF0ABCD R1=0x7 R2=0x0 R3=0x0 R4=0x0 "
       "R5=0x0 R6=0x0 R7=0x800000000000000E Flags=0x1"},
      {11,
       "EBC exception type 11 at Ip 0x10A0: R0=0x7FF0ABCD R1=0x7 R2=0x0 R3=0x0 R4=0x0 R5=0x0 R6=0x0 "
       "R7=0x800000000000000E Flags=0x1"},
  };
  for (const Case &C : Cases) EXPECT_EQ(Format(C.Type, SampleContext()), C.Line) << C.Type;
}

TEST(EbcExceptionReportTest, NamesAreTheUefiNamesAndNumbersOutsideThem) {
  // INT64_MIN is the delicate row: its magnitude does not fit in a signed 64-bit integer, so plain
  // negation before printing would overflow.
  struct Case {
    EFI_EXCEPTION_TYPE Type;
    const char *Name;
  } Cases[] = {{0, "EXCEPT_EBC_UNDEFINED"},
               {5, "EXCEPT_EBC_INVALID_OPCODE"},
               {8, "EXCEPT_EBC_INSTRUCTION_ENCODING"},
               {10, "EXCEPT_EBC_SINGLE_STEP"},
               {11, "exception type 11"},
               {-1, "exception type -1"},
               {INT64_MIN, "exception type -9223372036854775808"},
               {INT64_MAX, "exception type 9223372036854775807"}};
  for (const Case &C : Cases) {
    CHAR8 Name[EBC_EXCEPTION_NAME_SIZE];
    FormatEbcExceptionName(Name, sizeof(Name), C.Type);
    EXPECT_STREQ(Name, C.Name);
  }
}

TEST(EbcExceptionReportTest, TheLongestLineFitsItsSize) {
  EFI_SYSTEM_CONTEXT_EBC Context;
  // With all bits set, each register needs its full 16 digits, and INT64_MIN is the longest type
  // number at 20 characters.
  std::memset(&Context, 0xFF, sizeof(Context));
  std::string Line = Format(INT64_MIN, Context);
  EXPECT_EQ(Line.rfind("EBC exception type -9223372036854775808 at Ip 0xFFFFFFFFFFFFFFFF: R0=", 0), 0u) << Line;
  // These 25 characters are the end of an uncut line; a buffer that was too small would have lost
  // them.
  EXPECT_EQ(Line.substr(Line.size() - 25), " Flags=0xFFFFFFFFFFFFFFFF");
  // Strictly less, because the NUL needs a place too.
  EXPECT_LT(Line.size(), size_t{EBC_EXCEPTION_LINE_SIZE});
}

// Every buffer size from 1 to past the whole line: the text is the line's prefix that
// fits with its NUL, and nothing past the buffer changes.
TEST(EbcExceptionReportTest, EveryBufferSizeGetsAPrefixAndNothingPastIt) {
  const EFI_SYSTEM_CONTEXT_EBC Context = SampleContext();
  const std::string Whole = Format(EXCEPT_EBC_STACK_FAULT, Context);
  // Size 1 leaves room for the NUL alone and gives an empty text. Whole.size() + 1 is the first
  // size that holds the full line, and the last round has one byte to spare.
  for (size_t Size = 1; Size <= Whole.size() + 2; Size++) {
    // The 16 extra bytes are guards, hidden from the formatter by passing Size.
    std::vector<CHAR8> Buffer(Size + 16, '#');
    FormatEbcException(Buffer.data(), Size, EXCEPT_EBC_STACK_FAULT, &Context);
    EXPECT_EQ(std::string(Buffer.data()), Whole.substr(0, Size - 1)) << Size;
    for (size_t Index = Size; Index < Buffer.size(); Index++) ASSERT_EQ(Buffer[Index], '#') << Size;
  }
}

// A debug support protocol that keeps the callbacks registered with it.
EFI_EXCEPTION_CALLBACK Slots[MAX_EBC_EXCEPTION + 1];
EFI_STATUS RefusalStatus = EFI_SUCCESS;
// Valid types start at 0, so -1 makes no registration fail.
EFI_EXCEPTION_TYPE TypeToFail = -1;

EFI_STATUS EFIAPI Register(EFI_DEBUG_SUPPORT_PROTOCOL *, UINTN, EFI_EXCEPTION_CALLBACK Callback,
                           EFI_EXCEPTION_TYPE Type) {
  // Only filling a slot can be made to fail; emptying one with a null callback still works.
  if (Type == TypeToFail && Callback != nullptr) return RefusalStatus;
  // Refuses to fill an occupied slot or to empty an empty one, so replacing a callback takes two
  // calls: null first, then the new one.
  if ((Callback == nullptr) == (Slots[Type] == nullptr)) return EFI_INVALID_PARAMETER;
  Slots[Type] = Callback;
  return EFI_SUCCESS;
}

// Only the exception registration member is filled in; the reporter must manage without the other
// functions, which are null.
EFI_DEBUG_SUPPORT_PROTOCOL TestSupport = {IsaEbc, nullptr, nullptr, Register, nullptr};

std::vector<std::string> Printed;
// Stores a copy of the text, so the caller may reuse its buffer.
VOID Collect(const CHAR8 *Line) { Printed.push_back(Line); }

// The callback gets a pointer to the caller's Context, so its register changes are visible
// afterwards. The slot must be filled before the call.
VOID Raise(EFI_EXCEPTION_TYPE Type, EFI_SYSTEM_CONTEXT_EBC &Context) {
  EFI_SYSTEM_CONTEXT System;
  System.SystemContextEbc = &Context;
  Slots[Type](Type, System);
}

// Serves only as an address that differs from the reporter's callback; the tests do not raise
// through it.
VOID EFIAPI Halt(EFI_EXCEPTION_TYPE, EFI_SYSTEM_CONTEXT) {}

class Reporter : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(Slots, 0, sizeof(Slots));
    TypeToFail = -1;
    Printed.clear();
  }
};

TEST_F(Reporter, FillsEverySlotPrintsCountsAndEmptiesThemAgain) {
  ASSERT_EQ(InstallEbcExceptionReporter(&TestSupport, Collect), EFI_SUCCESS);
  for (EFI_EXCEPTION_CALLBACK Slot : Slots) EXPECT_NE(Slot, nullptr);
  EXPECT_EQ(EbcExceptionsReported(), 0u);
  EFI_SYSTEM_CONTEXT_EBC Context = SampleContext();
  Raise(EXCEPT_EBC_BREAKPOINT, Context);
  // Moves Ip so that the second report differs from the first and the comparison below can tell
  // them apart.
  Context.Ip += 2;
  Raise(EXCEPT_EBC_BREAKPOINT, Context);
  EXPECT_EQ(EbcExceptionsReported(), 2u);
  ASSERT_EQ(Printed.size(), 2u);
  EXPECT_EQ(Printed[1], Format(EXCEPT_EBC_BREAKPOINT, Context));
  RemoveEbcExceptionReporter(&TestSupport);
  for (EFI_EXCEPTION_CALLBACK Slot : Slots) EXPECT_EQ(Slot, nullptr);
  // A new installation counts from zero.
  ASSERT_EQ(InstallEbcExceptionReporter(&TestSupport, Collect), EFI_SUCCESS);
  EXPECT_EQ(EbcExceptionsReported(), 0u);
}

TEST_F(Reporter, ReplacesCallbacksAlreadyInTheSlots) {
  // Register rejects an occupied slot, so the installation can succeed only if it empties these
  // two first.
  Slots[EXCEPT_EBC_DEBUG] = Slots[EXCEPT_EBC_STACK_FAULT] = Halt;
  ASSERT_EQ(InstallEbcExceptionReporter(&TestSupport, Collect), EFI_SUCCESS);
  // The undefined slot started empty and therefore holds the reporter's own callback, a reference
  // for the replaced ones.
  EXPECT_EQ(Slots[EXCEPT_EBC_DEBUG], Slots[EXCEPT_EBC_UNDEFINED]);
  EXPECT_EQ(Slots[EXCEPT_EBC_STACK_FAULT], Slots[EXCEPT_EBC_UNDEFINED]);
}

TEST_F(Reporter, ARefusedRegistrationIsReturned) {
  TypeToFail = EXCEPT_EBC_ALIGNMENT_CHECK;
  RefusalStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(InstallEbcExceptionReporter(&TestSupport, Collect), EFI_OUT_OF_RESOURCES);
}

// The same exception with the same registers (ControlFlags aside) every time: at the
// limit the reporter says so and moves R0 below every stack, which ends the execution.
TEST_F(Reporter, AnExecutionThatMakesNoProgressIsEnded) {
  ASSERT_EQ(InstallEbcExceptionReporter(&TestSupport, Collect), EFI_SUCCESS);
  EFI_SYSTEM_CONTEXT_EBC Context = SampleContext();
  // Stops one short of the limit: 63 reports for a limit of 64. ControlFlags differs each time and
  // must not count as progress.
  for (unsigned Count = 1; Count < EBC_STUCK_REPEAT_LIMIT; Count++) {
    Context.ControlFlags = Count;
    Raise(EXCEPT_EBC_SINGLE_STEP, Context);
  }
  EXPECT_EQ(Context.R0, SampleContext().R0);
  EXPECT_EQ(Printed.size(), EBC_STUCK_REPEAT_LIMIT - 1u);
  Raise(EXCEPT_EBC_SINGLE_STEP, Context);
  EXPECT_EQ(Context.R0, 0u);
  // The 64th exception prints its own line and then the closing message, which makes 65 lines for
  // 64 counted exceptions.
  ASSERT_EQ(Printed.size(), EBC_STUCK_REPEAT_LIMIT + 1u);
  EXPECT_EQ(Printed.back(), "EBC execution makes no progress after 64 identical exceptions; ending it");
  EXPECT_EQ(EbcExceptionsReported(), uint64_t{EBC_STUCK_REPEAT_LIMIT});
}

TEST_F(Reporter, AnyChangeOfRegistersOrTypeIsProgress) {
  ASSERT_EQ(InstallEbcExceptionReporter(&TestSupport, Collect), EFI_SUCCESS);
  EFI_SYSTEM_CONTEXT_EBC Context = SampleContext();
  // Each exception comes twice in a row, then R3 and the type change together. No identical run
  // exceeds two, so 192 exceptions in all stay clear of the limit of 64.
  for (unsigned Count = 0; Count < 3 * EBC_STUCK_REPEAT_LIMIT; Count++) {
    if (Count % 2 == 0) Context.R3++;
    Raise(Count % 4 < 2 ? EXCEPT_EBC_SINGLE_STEP : EXCEPT_EBC_DEBUG, Context);
  }
  EXPECT_EQ(Context.R0, SampleContext().R0);
  // One line for each exception means that the closing message was not printed.
  EXPECT_EQ(Printed.size(), 3u * EBC_STUCK_REPEAT_LIMIT);
}

}  // namespace
