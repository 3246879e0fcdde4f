# `cpack` in the build folder writes the Debian package ebc-toolchain_VERSION_amd64.deb of
# what cmake/Install.cmake installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ebc-toolchain)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "EBC toolchain maintainers <ebc-toolchain@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "EBC toolchain: C compiler, assembler, disassembler, emulated UEFI core, bytecode and configuration drivers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The host programs without their debug information.
set(CPACK_STRIP_FILES ON)
# ebc-cc runs clang-14 as its front end and links the LLVM 14 library; configdb-image
# reads TOML with toml++.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "clang-14, libllvm14, libtomlplusplus3, libstdc++6, libgcc-s1, libc6")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
