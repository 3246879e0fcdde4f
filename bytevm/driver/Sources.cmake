set(BYTEVM_DRIVER_SOURCES
  bytevm/driver/DriverEntry.cpp
  bytevm/driver/StartBytecodeDriver.cpp
)
