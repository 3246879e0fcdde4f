set(PLATFORM_SOURCES
  platform/DatabaseLock.cpp
  platform/DriverGlobals.cpp
  platform/HobList.cpp
  platform/OwnSection.cpp
  platform/ProtocolNotify.cpp
)
