# Cross-build for 64-bit Windows: Debian's clang 19 and lld 19 for the x86_64-w64-mingw32
# target, over Debian's mingw-w64 headers, C runtime and the posix-thread libstdc++ (the
# win32-thread one lacks std::mutex and std::thread, which GoogleTest needs). clang compiles
# structured exception handling (__try/__except), which the filter package needs and GCC does
# not offer on x64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TOOLCHAIN_PREFIX}-objdump CACHE FILEPATH "" FORCE)

# clang takes the newest GCC installation it finds, and Debian's two (12-posix, 12-win32)
# differ only in a suffix, which makes it choose the win32-thread one. A small system root of
# links, beside the build trees, shows it the posix-thread libraries alone.
file(GLOB mingw_posix_gcc LIST_DIRECTORIES true /usr/lib/gcc/${TOOLCHAIN_PREFIX}/*-posix)
list(SORT mingw_posix_gcc COMPARE NATURAL ORDER DESCENDING)
list(GET mingw_posix_gcc 0 mingw_posix_gcc)
if(NOT IS_DIRECTORY "${mingw_posix_gcc}")
  message(FATAL_ERROR "No posix-thread mingw-w64 GCC in /usr/lib/gcc/${TOOLCHAIN_PREFIX} "
                      "(Debian: gcc-mingw-w64-x86-64-posix, g++-mingw-w64-x86-64-posix)")
endif()
get_filename_component(mingw_gcc_version ${mingw_posix_gcc} NAME)
string(REGEX REPLACE "-posix$" "" mingw_gcc_version ${mingw_gcc_version})
set(mingw_sysroot ${CMAKE_CURRENT_LIST_DIR}/../build/mingw-posix-sysroot)
file(MAKE_DIRECTORY ${mingw_sysroot}/lib/gcc/${TOOLCHAIN_PREFIX})
file(CREATE_LINK ${mingw_posix_gcc} ${mingw_sysroot}/lib/gcc/${TOOLCHAIN_PREFIX}/${mingw_gcc_version}
     SYMBOLIC)
file(CREATE_LINK /usr/${TOOLCHAIN_PREFIX} ${mingw_sysroot}/${TOOLCHAIN_PREFIX} SYMBOLIC)
get_filename_component(mingw_sysroot ${mingw_sysroot} ABSOLUTE)
set(CMAKE_SYSROOT ${mingw_sysroot})

# lld links; the threads library of the posix-thread runtime is named, as GCC's driver would
# add it by itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld -pthread")

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Tests of the Windows build run under Wine, in the project's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec)
