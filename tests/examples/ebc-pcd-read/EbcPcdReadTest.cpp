// The ebc-pcd-read application reads the sample database's PcdBoardId through
// EFI_PCD_PROTOCOL, with both drivers running in efihost as README's demo does.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/CommandRun.h"

namespace {

// Runs the application in efihost and judges it by exit code and by standard output and error
// merged, once with the configuration driver and the sample's database and once without either.
CommandRun Efihost(const std::string &Arguments) {
  return RunCommand(std::string(EFIHOST) + " --timeout 5 " + Arguments + " 2>&1");
}

const std::string Sample = SAMPLE_DIR;
const std::string Database = "--pcd-dxe " + Sample + "/dxe.bin --pcd-pei " + Sample + "/pei.bin --pcd-pei-patches " +
                             Sample + "/pei-patches.bin ";

TEST(EbcPcdReadTest, PrintsTheBoardIdOfTheSampleDatabase) {
  CommandRun R =
      Efihost(Database + "--driver " CONFIGDB_IMAGE_FILE " --driver " BYTEVM_IMAGE_FILE " " EBC_PCD_READ_IMAGE);
  EXPECT_EQ(R.ExitCode, 0) << R.Out;
  EXPECT_NE(R.Out.find("PcdBoardId = 0x00001000"), std::string::npos) << R.Out;
}

TEST(EbcPcdReadTest, ReturnsTheLookupStatusWithoutTheConfigurationDriver) {
  // With no configuration driver the lookup fails, and the application returns its status: the
  // error bit plus 0xE, which is EFI_NOT_FOUND. efihost turns that into exit code 1.
  CommandRun R = Efihost("--status --driver " BYTEVM_IMAGE_FILE " " EBC_PCD_READ_IMAGE);
  EXPECT_EQ(R.ExitCode, 1) << R.Out;
  EXPECT_NE(R.Out.find("status 0x800000000000000e"), std::string::npos) << R.Out;
  EXPECT_EQ(R.Out.find("PcdBoardId"), std::string::npos) << R.Out;
}

}  // namespace
