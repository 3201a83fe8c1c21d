# Cross-compiles for 64-bit Windows with Debian's mingw-w64 compiler.
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTOVRA_WIN_DEPS=<folder> ...
# <folder> is where scripts/install-windows-deps.sh put the Windows builds of
# the libraries. Headers, libraries and CMake packages are looked up only
# there and in the compiler's own Windows root, never among the Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOVRA_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: with the win32 one, GCC 12 has no std::thread,
# std::mutex or std::condition_variable.
set(CMAKE_C_COMPILER ${TOVRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVRA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVRA_MINGW_PREFIX})
# try_compile projects (compiler checks of the libraries' own builds) see the
# same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVRA_WIN_DEPS)
if(TOVRA_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${TOVRA_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and test discovery run the .exe files through Wine's loader.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TOVRA_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT TOVRA_WINE_LOADER)
    find_program(TOVRA_WINE_LOADER NAMES wine64 wine)
  endif()
  if(TOVRA_WINE_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVRA_WINE_LOADER})
  endif()
endif()
