# Builds freestanding PE32+ images with clang++ (x86_64-unknown-windows) and lld-link,
# beside the host build, from the same sources.

find_program(EFI_CLANG NAMES clang++-14 clang++ REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link-14 lld-link REQUIRED)

set(EFI_TARGET_FLAGS
  --target=x86_64-unknown-windows
  -fno-stack-protector
  -mno-red-zone
  -fshort-wchar
  -fno-asynchronous-unwind-tables
  -fno-unwind-tables
  -mno-stack-arg-probe
  -ffunction-sections
  -fdata-sections
)
set(EFI_CXX_FLAGS -std=c++20 ${DRIVER_LANGUAGE_FLAGS} ${WARNING_FLAGS})

# Turns "8-4-4-4-12" registry format into an EFI_GUID initializer.
function(guid_initializer GUID OUTVAR)
  if(NOT GUID MATCHES "^[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+-[0-9A-Fa-f]+$")
    message(FATAL_ERROR "'${GUID}' is not a GUID in registry format (8-4-4-4-12 hexadecimal digits)")
  endif()
  string(REPLACE "-" ";" PARTS "${GUID}")
  list(GET PARTS 0 D1)
  list(GET PARTS 1 D2)
  list(GET PARTS 2 D3)
  list(GET PARTS 3 D4)
  list(GET PARTS 4 D5)
  string(LENGTH "${D1}${D2}${D3}${D4}${D5}" L1)
  string(LENGTH "${D4}" L4)
  string(LENGTH "${D5}" L5)
  if(NOT L1 EQUAL 32 OR NOT L4 EQUAL 4 OR NOT L5 EQUAL 12)
    message(FATAL_ERROR "'${GUID}' is not a GUID in registry format (8-4-4-4-12 hexadecimal digits)")
  endif()
  set(BYTES "${D4}${D5}")
  set(LIST)
  foreach(I RANGE 0 14 2)
    string(SUBSTRING "${BYTES}" ${I} 2 BYTE)
    list(APPEND LIST "0x${BYTE}")
  endforeach()
  list(JOIN LIST ", " TAIL)
  set(${OUTVAR} "{0x${D1}, 0x${D2}, 0x${D3}, {${TAIL}}}" PARENT_SCOPE)
endfunction()

# add_efi_image(NAME [SUBSYSTEM boot_service_driver|application] [ENTRY symbol]
#               [OPTIMIZE flag] [SPEED_OPTIMIZE flag...] [SPEED_SOURCES src...]
#               [INCLUDE_DIRS dir...] SOURCES src...)
# SOURCES build with OPTIMIZE (default -O2). Those also named in SPEED_SOURCES, the hot
# paths of an image otherwise built for size, build with the SPEED_OPTIMIZE flags (default -O2).
# INCLUDE_DIRS come before the source and generated directories.
# Writes ${CMAKE_BINARY_DIR}/efi/NAME.efi, its link map NAME.efi.map (symbols by RVA, for
# profiles of the loaded image) and makes the target NAME_image.
function(add_efi_image NAME)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;ENTRY;OPTIMIZE" "SPEED_OPTIMIZE;SOURCES;SPEED_SOURCES;INCLUDE_DIRS" ${ARGN})
  if(NOT ARG_SUBSYSTEM)
    set(ARG_SUBSYSTEM boot_service_driver)
  endif()
  if(NOT ARG_ENTRY)
    set(ARG_ENTRY DriverImageEntry)
  endif()
  if(NOT ARG_OPTIMIZE)
    set(ARG_OPTIMIZE -O2)
  endif()
  if(NOT ARG_SPEED_OPTIMIZE)
    set(ARG_SPEED_OPTIMIZE -O2)
  endif()
  set(OUT_DIR ${CMAKE_BINARY_DIR}/efi)
  list(TRANSFORM ARG_INCLUDE_DIRS PREPEND -I)
  set(OBJECTS)
  foreach(SRC IN LISTS ARG_SOURCES)
    if(IS_ABSOLUTE "${SRC}")
      set(ABS "${SRC}")
    else()
      set(ABS "${PROJECT_SOURCE_DIR}/${SRC}")
    endif()
    file(RELATIVE_PATH REL "${PROJECT_SOURCE_DIR}" "${ABS}")
    string(REPLACE "../" "__/" REL "${REL}")
    set(OBJ "${OUT_DIR}/obj/${NAME}/${REL}.obj")
    get_filename_component(OBJ_DIR "${OBJ}" DIRECTORY)
    get_filename_component(EXT "${ABS}" LAST_EXT)
    if(EXT STREQUAL ".S")
      set(LANG_FLAGS -x assembler-with-cpp)
    elseif(SRC IN_LIST ARG_SPEED_SOURCES)
      set(LANG_FLAGS ${EFI_CXX_FLAGS} ${ARG_SPEED_OPTIMIZE})
    else()
      set(LANG_FLAGS ${EFI_CXX_FLAGS} ${ARG_OPTIMIZE})
    endif()
    add_custom_command(
      OUTPUT "${OBJ}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${OBJ_DIR}"
      COMMAND ${EFI_CLANG} ${EFI_TARGET_FLAGS} ${LANG_FLAGS}
              ${ARG_INCLUDE_DIRS} -I${PROJECT_SOURCE_DIR} -I${CMAKE_BINARY_DIR}/generated
              -MD -MF "${OBJ}.d" -c "${ABS}" -o "${OBJ}"
      DEPENDS "${ABS}"
      DEPFILE "${OBJ}.d"
      COMMENT "EFI compile ${NAME}: ${REL}"
      VERBATIM)
    list(APPEND OBJECTS "${OBJ}")
  endforeach()
  set(IMAGE "${OUT_DIR}/${NAME}.efi")
  add_custom_command(
    OUTPUT "${IMAGE}"
    COMMAND ${EFI_LLD_LINK} /nologo /nodefaultlib /subsystem:efi_${ARG_SUBSYSTEM} /entry:${ARG_ENTRY}
            /base:0 /align:32 /filealign:32 /merge:.rdata=.data /merge:.bss=.data /opt:ref /Brepro
            /out:${IMAGE} /map:${OUT_DIR}/${NAME}.efi.map ${OBJECTS}
    BYPRODUCTS ${OUT_DIR}/${NAME}.efi.map
    DEPENDS ${OBJECTS}
    COMMENT "EFI link ${NAME}.efi"
    VERBATIM)
  add_custom_target(${NAME}_image ALL DEPENDS "${IMAGE}")
  set_property(TARGET ${NAME}_image PROPERTY IMAGE_FILE "${IMAGE}")
endfunction()

# target_uses_efi_image(TARGET IMAGE_TARGET MACRO [PUBLIC]): TARGET is built after the
# image of IMAGE_TARGET (add_efi_image's NAME_image, add_ebc_program's) and sees its path
# as the string macro MACRO; PUBLIC passes the macro on to TARGET's users.
function(target_uses_efi_image TARGET IMAGE_TARGET MACRO)
  cmake_parse_arguments(ARG "PUBLIC" "" "" ${ARGN})
  set(SCOPE PRIVATE)
  if(ARG_PUBLIC)
    set(SCOPE PUBLIC)
  endif()
  add_dependencies(${TARGET} ${IMAGE_TARGET})
  target_compile_definitions(${TARGET} ${SCOPE} ${MACRO}="$<TARGET_PROPERTY:${IMAGE_TARGET},IMAGE_FILE>")
endfunction()

# target_runs_efihost(TARGET [SAMPLES]): TARGET is built after efihost and sees its path as
# the string macro EFIHOST; SAMPLES adds the sample database images, built first, and
# their folder as SAMPLE_DIR.
function(target_runs_efihost TARGET)
  cmake_parse_arguments(ARG "SAMPLES" "" "" ${ARGN})
  add_dependencies(${TARGET} efihost)
  target_compile_definitions(${TARGET} PRIVATE EFIHOST="$<TARGET_FILE:efihost>")
  if(ARG_SAMPLES)
    add_dependencies(${TARGET} configdb_sample_images)
    target_compile_definitions(${TARGET} PRIVATE SAMPLE_DIR="${CMAKE_BINARY_DIR}/examples/configdb-sample")
  endif()
endfunction()
