# The Windows build (cross-built with cmake/windows/mingw-w64-x86_64.cmake and
# the static libraries of tools/windows/build-deps.sh): the VST3 module
# statically linked (it imports Windows' own DLLs only), with a version
# resource, and the small host the wine tests run (tests/windows/host).
# tools/windows/build.sh configures and builds it.

set(VI1_WINDOWS_DEPS "" CACHE PATH "Prefix of the static MinGW libpng and libjpeg (tools/windows/build-deps.sh)")
if(NOT EXISTS "${VI1_WINDOWS_DEPS}/lib/libpng.a" OR NOT EXISTS "${VI1_WINDOWS_DEPS}/lib/libjpeg.a")
    message(FATAL_ERROR "VI1_WINDOWS_DEPS (${VI1_WINDOWS_DEPS}) holds no static libpng and libjpeg: run tools/windows/build-deps.sh")
endif()

enable_language(RC)

# The framework's image loaders use the system's libpng, libjpeg and zlib
# (Debian's framework carries none of its own). The jpeglib.h of
# platform/windows/include comes first: see there.
add_library(vi1_windows_image_libraries INTERFACE)
target_include_directories(vi1_windows_image_libraries INTERFACE
    ${CMAKE_SOURCE_DIR}/platform/windows/include
    ${VI1_WINDOWS_DEPS}/include)
target_link_libraries(vi1_windows_image_libraries INTERFACE
    ${VI1_WINDOWS_DEPS}/lib/libpng.a
    ${VI1_WINDOWS_DEPS}/lib/libjpeg.a
    z)
target_link_libraries(VI1 PRIVATE vi1_windows_image_libraries)

# Everything static (the compiler's runtime, winpthread, zlib): the module
# then needs no DLL that Windows does not have.
target_link_options(VI1_VST3 PRIVATE -static -s)  # and without its symbol table (8 MB, not 13)

# The version resource; the framework attaches none to plug-ins.
set(VI1_COMPANY "Wren Audio")
set(VI1_PRODUCT "VI-1")
set(VI1_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
configure_file(${CMAKE_SOURCE_DIR}/platform/windows/VersionInfo.rc.in ${CMAKE_BINARY_DIR}/VersionInfo.rc @ONLY)
target_sources(VI1_VST3 PRIVATE ${CMAKE_BINARY_DIR}/VersionInfo.rc)

add_subdirectory(${CMAKE_SOURCE_DIR}/tests/windows/host ${CMAKE_BINARY_DIR}/tests/windows/host)
