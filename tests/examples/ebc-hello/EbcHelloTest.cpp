// The ebc-hello application, run by efihost on bytevm.efi as README's demo does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

TEST(EbcHelloTest, GreetsThroughConOutAndReturnsSuccess) {
  std::string Command =
      std::string(EFIHOST) + " --timeout 5 --status --driver " + BYTEVM_IMAGE_FILE + " " + EBC_HELLO_IMAGE + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::string Out;
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Out.append(Buffer, Got);
  int Status = pclose(Pipe);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Out;
  EXPECT_NE(Out.find("Hello from EBC!"), std::string::npos) << Out;
  EXPECT_NE(Out.find("status 0x0000000000000000"), std::string::npos) << Out;
}

}  // namespace
