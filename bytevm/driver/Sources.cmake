set(BYTEVM_DRIVER_SOURCES
  bytevm/driver/CallOut.cpp
  bytevm/driver/DebugSupport.cpp
  bytevm/driver/DriverEntry.cpp
  bytevm/driver/EbcProtocol.cpp
  bytevm/driver/ExceptionDispatch.cpp
  bytevm/driver/NativeTransitions.S
  bytevm/driver/StartBytecodeDriver.cpp
  bytevm/driver/ThunkPattern.cpp
  bytevm/driver/Thunks.cpp
  bytevm/driver/VmEntry.cpp
  bytevm/driver/VmStackPool.cpp
)
# The crossings between native code and the VM, which run on every thunk call and CALLEX;
# bytevm.efi builds them for speed like the engine.
set(BYTEVM_DRIVER_SPEED_SOURCES
  bytevm/driver/CallOut.cpp
  bytevm/driver/VmEntry.cpp
  bytevm/driver/VmStackPool.cpp
)
