# Cross compiling for ARM64 Linux with Debian's g++-aarch64-linux-gnu, whose C library (glibc
# 2.17 symbols and newer) keeps the module's wheel installable on older systems. The Python
# headers and interpreter come from outside the cross compiler's root, and CMake's own helper
# programs run on this machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# The target's interpreter runs on this machine as it is (through qemu-user and binfmt_misc),
# so FindPython may ask it for the extension suffix and the rest of its configuration, as in
# a native build; that needs policy CMP0190 set to NEW, which tools/build-wheel does.
set(Python_CROSSCOMPILING_EMULATOR env)
