# Cross build for 64-bit Arm with Debian's cross toolchain and the :arm64
# development packages; programs built here run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Libraries of the :arm64 packages only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The loader and the C library must come from one build: the :arm64 packages'
# (multiarch, found by the emulator in /lib). Pointing the emulator at the cross
# toolchain's own loader (-L /usr/aarch64-linux-gnu) pairs it with the
# multiarch C library of another release, and pthread_create then never returns.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
