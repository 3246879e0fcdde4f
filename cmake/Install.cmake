# What `cmake --install` puts under the prefix, and the EbcToolchain CMake package that
# lets another project build EBC programs with the installed tools:
#   bin/                                  efihost, ebc-as, ebc-dis, ebc-rom, configdb-image; ebc-cc, a
#                                         relative link to lib/ebc-toolchain/ebc-cc/ebc-cc
#   lib/ebc-toolchain/ebc-cc/             ebc-cc itself, its include/ and its lib/ (the C
#                                         library objects), found beside the executable
#   share/ebc-toolchain/efi/              the driver and application images
#   lib/cmake/EbcToolchain/               the package: config, version, add_ebc_* functions
#   share/doc/ebc-toolchain/              the READMEs
# Every path in the tree is relative to the prefix, so the tree works wherever it is moved.
set(EBC_TOOLCHAIN_ROOT_DIR lib/ebc-toolchain/ebc-cc)
set(EBC_TOOLCHAIN_IMAGE_DIR share/ebc-toolchain/efi)
set(EBC_TOOLCHAIN_PACKAGE_DIR lib/cmake/EbcToolchain)
set(EBC_TOOLCHAIN_DOC_DIR share/doc/ebc-toolchain)

install(TARGETS efihost ebc-as ebc-dis ebc-rom configdb-image RUNTIME DESTINATION bin)

install(TARGETS ebc-cc RUNTIME DESTINATION ${EBC_TOOLCHAIN_ROOT_DIR})
# Everything in the headers' folder and every library object, whatever their number.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/ebc-cc/include/ DESTINATION ${EBC_TOOLCHAIN_ROOT_DIR}/include)
get_property(EBC_CC_LIBRARY_OBJECTS TARGET ebc_cc_runtime PROPERTY LIBRARY_OBJECTS)
install(FILES ${EBC_CC_LIBRARY_OBJECTS} DESTINATION ${EBC_TOOLCHAIN_ROOT_DIR}/lib)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ../${EBC_TOOLCHAIN_ROOT_DIR}/ebc-cc ${CMAKE_BINARY_DIR}/install/ebc-cc SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/ebc-cc DESTINATION bin)

set(EBC_TOOLCHAIN_IMAGES)
foreach(IMAGE_TARGET bytevm_image configdb_image ebc-run_image pi-shim_image)
  list(APPEND EBC_TOOLCHAIN_IMAGES $<TARGET_PROPERTY:${IMAGE_TARGET},IMAGE_FILE>)
endforeach()
install(FILES ${EBC_TOOLCHAIN_IMAGES} DESTINATION ${EBC_TOOLCHAIN_IMAGE_DIR})

install(FILES README.md DESTINATION ${EBC_TOOLCHAIN_DOC_DIR})
foreach(TOOL ebc-as ebc-cc ebc-rom configdb-image)
  install(FILES tools/${TOOL}/README.md DESTINATION ${EBC_TOOLCHAIN_DOC_DIR} RENAME ${TOOL}.md)
endforeach()
install(DIRECTORY examples/out-of-tree/ DESTINATION ${EBC_TOOLCHAIN_DOC_DIR}/out-of-tree)

include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/EbcToolchainConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES cmake/package/EbcToolchainConfig.cmake cmake/EbcPrograms.cmake
              ${CMAKE_BINARY_DIR}/install/EbcToolchainConfigVersion.cmake
        DESTINATION ${EBC_TOOLCHAIN_PACKAGE_DIR})
