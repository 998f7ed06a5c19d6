# Linux ARM64, cross-built with Debian's g++-aarch64-linux-gnu and run under
# qemu-user, which finds the ARM64 system libraries in the cross compiler's root.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FREQUENZA_CROSS_TRIPLE aarch64-linux-gnu)
set(FREQUENZA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
