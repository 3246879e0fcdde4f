// The four member tables that configdb installs: static, constant and never copied.
#pragma once

#include "platform/PcdTokenInfoProtocol.h"
#include "platform/PcdTokenProtocol.h"

extern const PCD_TOKEN_PROTOCOL PcdTokenProtocol;
extern const EFI_PCD_PROTOCOL PcdProtocol;
extern const PCD_TOKEN_INFO_PROTOCOL PcdTokenInfoProtocol;
extern const EFI_GET_PCD_INFO_PROTOCOL GetPcdInfoProtocol;
