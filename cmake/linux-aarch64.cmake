# 64-bit ARM Linux: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake
set(linux_processor aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/clang-linux.cmake)
