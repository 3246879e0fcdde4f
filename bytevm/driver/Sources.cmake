set(BYTEVM_DRIVER_SOURCES
  bytevm/driver/DriverEntry.cpp
  bytevm/driver/ExceptionDispatch.cpp
  bytevm/driver/PendingDriverStubs.cpp
  bytevm/driver/StartBytecodeDriver.cpp
)
