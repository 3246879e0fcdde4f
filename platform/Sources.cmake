set(PLATFORM_SOURCES
  platform/DriverGlobals.cpp
  platform/HobList.cpp
  platform/OwnSection.cpp
  platform/Pool.cpp
  platform/ProtocolNotify.cpp
  platform/TplLock.cpp
)
