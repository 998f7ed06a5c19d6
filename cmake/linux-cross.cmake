# What the Linux cross toolchain files share: Debian's cross compilers for
# FREQUENZA_CROSS_TRIPLE, libraries and headers from that compiler's root, and
# the tests run there under qemu-user (FREQUENZA_CROSS_QEMU), which finds the
# target's system libraries in the same root. Included by the toolchain files
# after they set CMAKE_SYSTEM_PROCESSOR and those two variables.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${FREQUENZA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FREQUENZA_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${FREQUENZA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FREQUENZA_CROSS_QEMU} -L /usr/${FREQUENZA_CROSS_TRIPLE})
