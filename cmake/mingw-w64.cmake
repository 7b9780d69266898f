# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain (POSIX-threads variant, so the
# standard threads, mutexes and once flags work). Programs built here run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DW_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DW_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DW_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DW_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${DW_MINGW_TRIPLE}-objdump CACHE FILEPATH "Object dump of the target toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${DW_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libstdc++, libgcc, winpthread) is linked in, so the module and the test
# programs need no DLL beside them: the real host loads Dotwright.aex on its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Build tools and tests run under Wine with a prefix of their own inside the build folder, quietly and
# without the prompts for the .NET and HTML runtimes on the prefix's first start.
find_program(DW_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
# DW_WINE_ENV is that environment without the DLL overrides, for tests that switch off more DLLs.
if(DW_WINE64)
  set(DW_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(DW_WINE_ENV WINEPREFIX=${DW_WINEPREFIX} WINEDEBUG=-all)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env ${DW_WINE_ENV} WINEDLLOVERRIDES=mscoree,mshtml= ${DW_WINE64})
endif()
