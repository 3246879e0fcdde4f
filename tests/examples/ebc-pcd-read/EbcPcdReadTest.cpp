// The ebc-pcd-read application reads the sample database's PcdBoardId through
// EFI_PCD_PROTOCOL, with both drivers running in efihost as README's demo does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct RunResult {
  int ExitCode;
  std::string Out;
};

RunResult Efihost(const std::string &Arguments) {
  std::string Command = std::string(EFIHOST) + " --timeout 5 " + Arguments + " 2>&1";
  FILE *Pipe = popen(Command.c_str(), "r");
  RunResult Result{-1, ""};
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0;) Result.Out.append(Buffer, Got);
  int Status = pclose(Pipe);
  Result.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return Result;
}

const std::string Sample = SAMPLE_DIR;
const std::string Database = "--pcd-dxe " + Sample + "/dxe.bin --pcd-pei " + Sample + "/pei.bin --pcd-pei-patches " +
                             Sample + "/pei-patches.bin ";

TEST(EbcPcdReadTest, PrintsTheBoardIdOfTheSampleDatabase) {
  RunResult R = Efihost(Database + "--driver " CONFIGDB_IMAGE_FILE " --driver " BYTEVM_IMAGE_FILE
                        " " EBC_PCD_READ_IMAGE);
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_NE(R.Out.find("PcdBoardId = 0x00001000"), std::string::npos) << R.Out;
}

TEST(EbcPcdReadTest, ReturnsTheLookupStatusWithoutTheConfigurationDriver) {
  RunResult R = Efihost("--status --driver " BYTEVM_IMAGE_FILE " " EBC_PCD_READ_IMAGE);
  EXPECT_EQ(R.ExitCode, 1) << R.Out;
  EXPECT_NE(R.Out.find("status 0x800000000000000e"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("PcdBoardId"), std::string::npos) << R.Out;
}

}  // namespace
