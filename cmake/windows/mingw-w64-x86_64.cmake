# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# which the framework's std::thread and std::mutex need):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw-w64-x86_64.cmake ...
# Libraries are looked up in the MinGW sysroot only; programs (juceaide, the
# build's own tools) are the build machine's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VI1_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VI1_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VI1_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VI1_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VI1_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
