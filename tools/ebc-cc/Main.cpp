// ebc-cc: compiles C for EBC. See tools/ebc-cc/README.md.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/ebc-cc/Driver.h"
#include "tools/ebc-cc/ToolchainRoot.h"

int main(int argc, char **argv) {
  ebccc::DriverOptions Options;
  Options.RootDir = ebccc::ExecutableFolder(argv[0]);
  bool Help = false;
  std::string Error = ebccc::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), Options, Help);
  // Help is tested before Error, so a help request prints the usage on stdout and returns 0 even
  // if Error was set too.
  if (Help) {
    std::fputs(ebccc::UsageText(), stdout);
    return 0;
  }
  if (!Error.empty()) {
    std::fprintf(stderr, "ebc-cc: %s\n%s", Error.c_str(), ebccc::UsageText());
    // Bad arguments return 2; otherwise the driver's result is the exit status.
    return 2;
  }
  return ebccc::RunDriver(Options);
}
