# Sources of the EBC execution engine. VmMemoryAccess.cpp holds every access the engine
# makes to VM memory and nothing else, so that another build can link its own
# definitions of those functions in its place.
set(BYTEVM_ENGINE_SOURCES
  bytevm/engine/Compares.cpp
  bytevm/engine/ControlTransfer.cpp
  bytevm/engine/DataOps.cpp
  bytevm/engine/Decoding.cpp
  bytevm/engine/ExecutorTable.cpp
  bytevm/engine/Moves.cpp
  bytevm/engine/Stack.cpp
  bytevm/engine/VmLoop.cpp
  bytevm/engine/VmMemory.cpp
  bytevm/engine/VmMemoryAccess.cpp
)
