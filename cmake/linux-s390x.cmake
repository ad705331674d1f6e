# IBM Z Linux, big-endian: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-s390x.cmake
set(linux_processor s390x)
include(${CMAKE_CURRENT_LIST_DIR}/clang-linux.cmake)
