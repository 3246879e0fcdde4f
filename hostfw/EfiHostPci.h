// efihost's PCI functions: the --pci-device option, its files read and checked before
// any image runs, and the option ROMs started after the drivers.
#pragma once

#include <string>
#include <vector>

#include "hostfw/Firmware.h"

namespace efihost {

struct PciDeviceOption {
  std::string Config;
  std::string Rom;
  std::string Model;  // "" or "ramdisk"
  uint64_t Blocks = 64;
};

// Parses "CONFIG[,rom=FILE][,model=ramdisk][,blocks=N]"; "" or what is wrong.
std::string ParsePciDeviceOption(const std::string &Value, PciDeviceOption &Into);

// Reads every function's files and checks the ROMs' chains; "" or the file and field at
// fault. The functions are added to Fw only by AddPciDevices.
struct PciInputs;
std::string ReadPciInputs(const std::vector<PciDeviceOption> &Options, std::vector<PciInputs> &Into);

struct PciInputs {
  PciDeviceOption Option;
  std::vector<uint8_t> Config;
  std::vector<uint8_t> Rom;
};

// Adds the functions in order; "" or the configuration file and field at fault.
std::string AddPciDevices(hostfw::Firmware &Fw, std::vector<PciInputs> &Inputs);

// Starts the EFI images of every ROM and connects every function, reporting each image
// and connection on stderr as drivers are; the first failure, or EFI_SUCCESS.
EFI_STATUS StartPciDevices(hostfw::Firmware &Fw);

}  // namespace efihost
