# Toolchain file: macOS on x86_64 with zig (cmake/ZigMacos.cmake says what it does).
set(DEZEZ_ZIG_MACOS_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/ZigMacos.cmake")
