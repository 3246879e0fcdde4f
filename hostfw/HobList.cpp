// The PI HOB list that the configuration table publishes: a handoff HOB, the GUID HOBs
// in the order added, the end HOB.
#include <cstring>

#include "hostfw/Core.h"
#include "platform/PiHob.h"
#include "tools/host-support/FileReader.h"

namespace hostfw {
namespace {

// Lays the HOB list out as one contiguous, zero-filled block and publishes its address. AddGuidHob
// checks the data and keeps a copy in GuidHobs; RebuildHobList then writes the whole list afresh
// from those copies, so the block may move with each addition. Once an image has started,
// AddGuidHob refuses further data.
const EFI_GUID kHobListGuid = EFI_HOB_LIST_GUID_INIT;
constexpr uint16_t kHandoffLength = 56;
constexpr uint32_t kHandoffVersion = 9;
constexpr size_t kMaxHobLength = 0xFFF8;  // the largest multiple of 8 a 16-bit length holds

// Rounds up to a multiple of 8 so that the next HOB starts aligned: 0 stays 0, 10 becomes 16.
size_t Align8(size_t Size) { return (Size + 7) & ~size_t{7}; }
static_assert(hostsupport::kGuidHobDataLimit == kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE));

}  // namespace

void RebuildHobList(Firmware::State &S) {
  size_t Total = kHandoffLength + sizeof(EFI_HOB_GENERIC_HEADER);
  for (auto &[Name, Data] : S.GuidHobs) Total += sizeof(EFI_HOB_GUID_TYPE) + Align8(Data.size());
  S.HobStorage.assign(Total / 8, 0);
  uint8_t *Base = reinterpret_cast<uint8_t *>(S.HobStorage.data());
  uint8_t *At = Base;
  auto PutHeader = [&](uint16_t Type, size_t Length) {
    EFI_HOB_GENERIC_HEADER Header{Type, static_cast<uint16_t>(Length), 0};
    std::memcpy(At, &Header, sizeof(Header));
  };
  PutHeader(EFI_HOB_TYPE_HANDOFF, kHandoffLength);
  std::memcpy(At + 8, &kHandoffVersion, 4);
  // Address of the end HOB's header, the last 8 bytes of the block. Without GUID HOBs Total is 56
  // + 8 = 64, so it lies at offset 56.
  uint64_t EndOfList = U(Base + Total - sizeof(EFI_HOB_GENERIC_HEADER));
  std::memcpy(At + 48, &EndOfList, 8);
  At += kHandoffLength;
  for (auto &[Name, Data] : S.GuidHobs) {
    size_t Length = sizeof(EFI_HOB_GUID_TYPE) + Align8(Data.size());
    PutHeader(EFI_HOB_TYPE_GUID_EXTENSION, Length);
    std::memcpy(At + 8, &Name, sizeof(EFI_GUID));
    if (!Data.empty()) std::memcpy(At + sizeof(EFI_HOB_GUID_TYPE), Data.data(), Data.size());
    At += Length;
  }
  PutHeader(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER));
  PublishConfigTable(S, kHobListGuid, Base);
}

void Firmware::AddGuidHob(const EFI_GUID &Name, std::span<const uint8_t> Data) {
  State &S = *Impl;
  if (S.AnyImageStarted) {
    S.Fail("AddGuidHob(" + FormatGuid(Name) + ") after an image started: the HOB list is fixed by then");
    return;
  }
  // 65505 bytes round up to 65512 and make 65536 with the 24-byte header, which the 16-bit cast in
  // PutHeader would cut to 0.
  if (sizeof(EFI_HOB_GUID_TYPE) + Align8(Data.size()) > kMaxHobLength) {
    S.Fail("AddGuidHob(" + FormatGuid(Name) + "): " + std::to_string(Data.size()) +
           " bytes of data exceed what a 16-bit HOB length can hold (" +
           std::to_string(kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE)) + ")");
    return;
  }
  S.GuidHobs.emplace_back(Name, std::vector<uint8_t>(Data.begin(), Data.end()));
  RebuildHobList(S);
}

// The pointer holds until the next rebuild, whose assign may reallocate the storage.
VOID *Firmware::HobList() { return Impl->HobStorage.data(); }

}  // namespace hostfw
