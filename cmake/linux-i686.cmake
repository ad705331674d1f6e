# 32-bit x86 Linux, built by the host's compiler with -m32 (Debian:
# g++-multilib): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake
# On a machine whose kernel cannot run 32-bit programs, add
# -DCMAKE_CROSSCOMPILING_EMULATOR=qemu-i386 (Debian: qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
