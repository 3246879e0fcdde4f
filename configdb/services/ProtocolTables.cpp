#include "configdb/services/ProtocolTables.h"
#include "configdb/services/SetCallbacks.h"
#include "configdb/services/SkuSelection.h"
#include "configdb/services/TokenEnumeration.h"
#include "configdb/services/TokenInfo.h"
#include "configdb/services/TokenRead.h"
#include "configdb/services/TokenWrite.h"

const PCD_TOKEN_PROTOCOL PcdTokenProtocol = {
    SetSku,
    Get8,
    Get16,
    Get32,
    Get64,
    GetPtr,
    GetBool,
    GetSize,
    Get8InSpace,
    Get16InSpace,
    Get32InSpace,
    Get64InSpace,
    GetPtrInSpace,
    GetBoolInSpace,
    GetSizeInSpace,
    Set8,
    Set16,
    Set32,
    Set64,
    SetPtr,
    SetBool,
    Set8InSpace,
    Set16InSpace,
    Set32InSpace,
    Set64InSpace,
    SetPtrInSpace,
    SetBoolInSpace,
    CallbackOnSet,
    CancelCallback,
    GetNextToken,
    GetNextTokenSpace,
};

// The same functions as the InSpace members above, in the PI order.
const EFI_PCD_PROTOCOL PcdProtocol = {
    SetSku,
    Get8InSpace,     // Get8
    Get16InSpace,    // Get16
    Get32InSpace,    // Get32
    Get64InSpace,    // Get64
    GetPtrInSpace,   // GetPtr
    GetBoolInSpace,  // GetBool
    GetSizeInSpace,  // GetSize
    Set8InSpace,     // Set8
    Set16InSpace,    // Set16
    Set32InSpace,    // Set32
    Set64InSpace,    // Set64
    SetPtrInSpace,   // SetPtr
    SetBoolInSpace,  // SetBool
    CallbackOnSet,  CancelCallback, GetNextToken, GetNextTokenSpace,
};

// Offers both lookups: GetInfo by global token number, GetInfoInSpace by GUID and number.
const PCD_TOKEN_INFO_PROTOCOL PcdTokenInfoProtocol = {
    GetInfo,
    GetInfoInSpace,
    GetSku,
};

// Has no separate lookup by global number; a null Guid passed to GetInfoInSpace takes that path.
const EFI_GET_PCD_INFO_PROTOCOL GetPcdInfoProtocol = {
    GetInfoInSpace,  // GetInfo
    GetSku,
};
