// The ebc-hello application, run by efihost on bytevm.efi as README's demo does.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/CommandRun.h"

namespace {

TEST(EbcHelloTest, GreetsThroughConOutAndReturnsSuccess) {
  std::string Command =
      std::string(EFIHOST) + " --timeout 5 --status --driver " + BYTEVM_IMAGE_FILE + " " + EBC_HELLO_IMAGE + " 2>&1";
  CommandRun R = RunCommand(Command);
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_NE(R.Out.find("Hello from EBC!"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("status 0x0000000000000000"), std::string::npos) << R.Out;
}

}  // namespace
