# Linux i686, the 32-bit build: pointers and sizes of 32 bits. Cross-built with
# Debian's g++-i686-linux-gnu and run under qemu-user.
# Doubles are computed with SSE2, as on x86-64: the x87 unit's wider
# intermediates would round a quotient twice.
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(FREQUENZA_CROSS_TRIPLE i686-linux-gnu)
set(FREQUENZA_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# Linked statically: Debian 12's qemu-i386 hangs in a dynamically linked
# program's first thread start, where a static one runs (the threaded engine's
# tests need it). The program runs on any i686 Linux either way.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
