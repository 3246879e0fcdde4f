# The EbcToolchain package: find_package(EbcToolchain) in another project gives
#   EbcToolchain::efihost, ::ebc-as, ::ebc-dis, ::ebc-cc, ::ebc-rom,
#   ::configdb-image                                 the commands
#   add_ebc_program(), add_ebc_c_program()           EBC images from assembly and C, and
#   add_ebc_option_rom()                             a PCI option ROM of them (EbcPrograms.cmake)
#   EbcToolchain_IMAGE_DIR                           the folder of the installed images
#   EbcToolchain_<NAME>_IMAGE                        each image's path: BYTEVM, CONFIGDB,
#                                                    EBC_RUN, PI_SHIM
#   EbcToolchain_INCLUDE_DIR                         ebc-cc's headers (Uefi.h, EbcLib.h ...)
# Every path follows from this file's own place, so a moved prefix still works.
get_filename_component(EbcToolchain_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

foreach(EbcToolchain_TOOL efihost ebc-as ebc-dis ebc-rom configdb-image ebc-cc)
  set(EbcToolchain_TOOL_PATH "${EbcToolchain_PREFIX}/bin/${EbcToolchain_TOOL}")
  if(EbcToolchain_TOOL STREQUAL "ebc-cc")
    # The executable itself, not bin/'s link, so that builds see it change.
    set(EbcToolchain_TOOL_PATH "${EbcToolchain_PREFIX}/lib/ebc-toolchain/ebc-cc/ebc-cc")
  endif()
  if(NOT EXISTS "${EbcToolchain_TOOL_PATH}")
    set(EbcToolchain_FOUND FALSE)
    set(EbcToolchain_NOT_FOUND_MESSAGE "${EbcToolchain_TOOL_PATH} is missing")
    return()
  endif()
  if(NOT TARGET EbcToolchain::${EbcToolchain_TOOL})
    add_executable(EbcToolchain::${EbcToolchain_TOOL} IMPORTED GLOBAL)
    set_property(TARGET EbcToolchain::${EbcToolchain_TOOL} PROPERTY IMPORTED_LOCATION "${EbcToolchain_TOOL_PATH}")
  endif()
endforeach()

set(EbcToolchain_IMAGE_DIR "${EbcToolchain_PREFIX}/share/ebc-toolchain/efi")
set(EbcToolchain_INCLUDE_DIR "${EbcToolchain_PREFIX}/lib/ebc-toolchain/ebc-cc/include")
file(GLOB EbcToolchain_IMAGES "${EbcToolchain_IMAGE_DIR}/*.efi")
foreach(EbcToolchain_IMAGE IN LISTS EbcToolchain_IMAGES)
  get_filename_component(EbcToolchain_NAME "${EbcToolchain_IMAGE}" NAME_WE)
  string(TOUPPER "${EbcToolchain_NAME}" EbcToolchain_NAME)
  string(REPLACE "-" "_" EbcToolchain_NAME "${EbcToolchain_NAME}")
  set(EbcToolchain_${EbcToolchain_NAME}_IMAGE "${EbcToolchain_IMAGE}")
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/EbcPrograms.cmake")
