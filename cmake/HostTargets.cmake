# Flags shared by the images and the host build, and the usage requirements that host
# targets link instead of repeating flag lists.

set(WARNING_FLAGS -Wall -Wextra -Werror -Wno-unused-parameter)
# The language rules of driver code, in the images and in its host libraries.
set(DRIVER_LANGUAGE_FLAGS -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -mgeneral-regs-only)

# Every include is written from the repository root ("base/BaseLib.h"); the generated
# headers sit under build/generated the same way.
add_library(source_tree INTERFACE)
target_include_directories(source_tree INTERFACE ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)

add_library(host_warnings INTERFACE)
target_compile_options(host_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${WARNING_FLAGS}>)
target_link_libraries(host_warnings INTERFACE source_tree)

# Driver sources built as host libraries; EFIAPI is the Microsoft x64 convention here too.
add_library(driver_code INTERFACE)
target_compile_options(driver_code INTERFACE $<$<COMPILE_LANGUAGE:CXX>:${DRIVER_LANGUAGE_FLAGS}>)
target_link_libraries(driver_code INTERFACE host_warnings)
