set(CONFIGDB_SERVICES_SOURCES
  configdb/services/DriverEntry.cpp
  configdb/services/StartConfigDriver.cpp
)
