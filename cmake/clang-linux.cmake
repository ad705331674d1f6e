# Cross-builds for Linux on another processor with clang, for the processor
# that the including toolchain file names in linux_processor, and runs what
# they build under qemu-user. Debian: clang, qemu-user, and for each processor
# libstdc++-12-dev-ARCH-cross and binutils-PROCESSOR-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${linux_processor})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${linux_processor}-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET ${linux_processor}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/${linux_processor}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR
  qemu-${linux_processor} -L /usr/${linux_processor}-linux-gnu)
