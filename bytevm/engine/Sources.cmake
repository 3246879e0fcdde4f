# Sources of the EBC execution engine. Beyond base, it calls only what VmHost.h names,
# which the driver implements. It reaches VM memory only through the access set named in
# "VmAccess.h", which each build target resolves with an include directory of its own:
#   access/direct  the product's inline loads, stores and fetches (bytevm.efi, bytevm_host);
#   access/linked  calls to the functions declared in bytevm/engine/VmMemoryAccess.h, which
#                  the build defines itself (tracking tests, fuzzing).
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
)
set(BYTEVM_ENGINE_DIRECT_ACCESS_DIR ${CMAKE_CURRENT_LIST_DIR}/access/direct)
set(BYTEVM_ENGINE_LINKED_ACCESS_DIR ${CMAKE_CURRENT_LIST_DIR}/access/linked)

# bytevm_engine_access(TARGET direct|linked): builds the engine sources of TARGET, and the
# sources of targets that use it, with that form of the access set.
function(bytevm_engine_access TARGET FORM)
  if(NOT FORM MATCHES "^(direct|linked)$")
    message(FATAL_ERROR "bytevm_engine_access: FORM is direct or linked, not '${FORM}'")
  endif()
  string(TOUPPER "${FORM}" UPPER)
  target_include_directories(${TARGET} BEFORE PUBLIC ${BYTEVM_ENGINE_${UPPER}_ACCESS_DIR})
endfunction()

# add_bytevm_engine_library(TARGET direct|linked): the engine alone, on the base library,
# as a host static library with that form of the access set. It holds no driver code:
# whoever links it defines what VmHost.h names (and, for linked, the access functions).
function(add_bytevm_engine_library TARGET FORM)
  set(SOURCES ${BYTEVM_ENGINE_SOURCES})
  list(TRANSFORM SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
  add_library(${TARGET} STATIC ${SOURCES})
  target_link_libraries(${TARGET} PUBLIC base PRIVATE driver_code)
  bytevm_engine_access(${TARGET} ${FORM})
endfunction()
