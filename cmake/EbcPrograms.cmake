# add_ebc_program and add_ebc_c_program: EBC images built from assembly and from C. The
# same file serves this build, where ebc-as and ebc-cc are targets, and the installed
# EbcToolchain package, whose config file defines the imported EbcToolchain::ebc-as and
# EbcToolchain::ebc-cc first.

# ebc_tool(NAME COMMAND_VAR DEPENDS_VAR): the command that runs tool NAME and what a build
# step that runs it waits for (the tool itself, and for ebc-cc the C library objects).
function(ebc_tool NAME COMMAND_VAR DEPENDS_VAR)
  if(TARGET EbcToolchain::${NAME})
    set(${COMMAND_VAR} EbcToolchain::${NAME} PARENT_SCOPE)
    set(${DEPENDS_VAR} $<TARGET_FILE:EbcToolchain::${NAME}> PARENT_SCOPE)
  elseif(NAME STREQUAL "ebc-cc")
    get_property(LIBRARY_OBJECTS TARGET ebc_cc_runtime PROPERTY LIBRARY_OBJECTS)
    set(${COMMAND_VAR} ebc-cc PARENT_SCOPE)
    set(${DEPENDS_VAR} ebc-cc ebc_cc_runtime ${LIBRARY_OBJECTS} PARENT_SCOPE)
  else()
    set(${COMMAND_VAR} ${NAME} PARENT_SCOPE)
    set(${DEPENDS_VAR} ${NAME} PARENT_SCOPE)
  endif()
endfunction()

# add_ebc_program(NAME SOURCE.s [INCLUDES file...] [SUBSYSTEM app|boot-driver|runtime-driver]
#                 [SYNTAX ebc|fasmg])
# Assembles SOURCE.s with ebc-as at build time into ${CMAKE_BINARY_DIR}/efi/NAME.efi, with
# its listing NAME.lst and symbols map NAME.map beside it. INCLUDES are the files the
# source includes, so that editing one rebuilds the image. The target NAME_image carries
# the paths in IMAGE_FILE, LISTING_FILE and MAP_FILE.
function(add_ebc_program NAME SOURCE)
  cmake_parse_arguments(ARG "" "SUBSYSTEM;SYNTAX" "INCLUDES" ${ARGN})
  if(NOT ARG_SUBSYSTEM)
    set(ARG_SUBSYSTEM app)
  endif()
  if(NOT ARG_SYNTAX)
    set(ARG_SYNTAX ebc)
  endif()
  ebc_tool(ebc-as EBC_AS EBC_AS_DEPENDS)
  get_filename_component(SOURCE_PATH ${SOURCE} ABSOLUTE)
  set(OUT ${CMAKE_BINARY_DIR}/efi/${NAME})
  add_custom_command(
    OUTPUT ${OUT}.efi ${OUT}.lst ${OUT}.map
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/efi
    COMMAND ${EBC_AS} --syntax=${ARG_SYNTAX} --subsystem ${ARG_SUBSYSTEM} -o ${OUT}.efi -l ${OUT}.lst --map ${OUT}.map
            ${SOURCE_PATH}
    DEPENDS ${EBC_AS_DEPENDS} ${SOURCE_PATH} ${ARG_INCLUDES}
    COMMENT "EBC assemble ${NAME}.efi"
    VERBATIM)
  string(REPLACE "-" "_" TARGET_NAME "${NAME}")
  add_custom_target(${TARGET_NAME}_image ALL DEPENDS ${OUT}.efi)
  set_target_properties(${TARGET_NAME}_image PROPERTIES IMAGE_FILE ${OUT}.efi LISTING_FILE ${OUT}.lst
                        MAP_FILE ${OUT}.map)
endfunction()

# add_ebc_c_program(NAME SOURCES src... [SUBSYSTEM app|boot-driver|runtime-driver]
#                   [OPTIONS flag...]): compiles the C sources with ebc-cc into
# ${CMAKE_BINARY_DIR}/efi/NAME.efi; the target NAME_image carries the path in IMAGE_FILE.
# The headers the sources include are tracked (ebc-cc -MD), so editing one rebuilds it.
function(add_ebc_c_program NAME)
  cmake_parse_arguments(ARG "" "SUBSYSTEM" "SOURCES;OPTIONS" ${ARGN})
  ebc_tool(ebc-cc EBC_CC EBC_CC_DEPENDS)
  set(IMAGE ${CMAKE_BINARY_DIR}/efi/${NAME}.efi)
  set(SOURCES)
  foreach(SRC IN LISTS ARG_SOURCES)
    get_filename_component(ABS ${SRC} ABSOLUTE)
    list(APPEND SOURCES ${ABS})
  endforeach()
  set(SUBSYSTEM_FLAG)
  if(ARG_SUBSYSTEM)
    set(SUBSYSTEM_FLAG --subsystem ${ARG_SUBSYSTEM})
  endif()
  add_custom_command(
    OUTPUT ${IMAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/efi
    COMMAND ${EBC_CC} ${SUBSYSTEM_FLAG} ${ARG_OPTIONS} -MD -MF ${IMAGE}.d -o ${IMAGE} ${SOURCES}
    DEPENDS ${EBC_CC_DEPENDS} ${SOURCES}
    DEPFILE ${IMAGE}.d
    COMMENT "EBC C program ${NAME}.efi"
    VERBATIM)
  string(REPLACE "-" "_" TARGET_NAME "${NAME}")
  add_custom_target(${TARGET_NAME}_image ALL DEPENDS ${IMAGE})
  set_property(TARGET ${TARGET_NAME}_image PROPERTY IMAGE_FILE ${IMAGE})
endfunction()

# add_ebc_option_rom(NAME IMAGES target... VENDOR ID DEVICE ID [CLASS CODE]): builds
# ${CMAKE_BINARY_DIR}/efi/NAME.rom with ebc-rom from the driver images of the targets
# (add_ebc_c_program's or add_ebc_program's NAME_image), one ROM image each in order;
# the target NAME_rom carries the path in ROM_FILE.
function(add_ebc_option_rom NAME)
  cmake_parse_arguments(ARG "" "VENDOR;DEVICE;CLASS" "IMAGES" ${ARGN})
  if(NOT ARG_VENDOR OR NOT ARG_DEVICE OR NOT ARG_IMAGES)
    message(FATAL_ERROR "add_ebc_option_rom(${NAME}): IMAGES, VENDOR and DEVICE are needed")
  endif()
  if(NOT ARG_CLASS)
    set(ARG_CLASS 0)
  endif()
  ebc_tool(ebc-rom EBC_ROM EBC_ROM_DEPENDS)
  set(ROM ${CMAKE_BINARY_DIR}/efi/${NAME}.rom)
  set(FILES)
  foreach(IMAGE_TARGET IN LISTS ARG_IMAGES)
    list(APPEND FILES $<TARGET_PROPERTY:${IMAGE_TARGET},IMAGE_FILE>)
  endforeach()
  add_custom_command(
    OUTPUT ${ROM}
    COMMAND ${EBC_ROM} -o ${ROM} --vendor ${ARG_VENDOR} --device ${ARG_DEVICE} --class ${ARG_CLASS} ${FILES}
    DEPENDS ${EBC_ROM_DEPENDS} ${ARG_IMAGES} ${FILES}
    COMMENT "PCI option ROM ${NAME}.rom"
    VERBATIM)
  string(REPLACE "-" "_" TARGET_NAME "${NAME}")
  add_custom_target(${TARGET_NAME}_rom ALL DEPENDS ${ROM})
  set_property(TARGET ${TARGET_NAME}_rom PROPERTY ROM_FILE ${ROM})
endfunction()
