# Toolchain file: macOS on arm64 with zig (cmake/ZigMacos.cmake says what it does).
set(DEZEZ_ZIG_MACOS_ARCH arm64)
include("${CMAKE_CURRENT_LIST_DIR}/ZigMacos.cmake")
