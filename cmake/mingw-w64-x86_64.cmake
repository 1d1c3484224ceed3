# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). Third-party libraries come from the prefix that scripts/windows-deps
# builds; ZOKA_WINDOWS_DEPS names it (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZOKA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZOKA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZOKA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZOKA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ZOKA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZOKA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ZOKA_WINDOWS_DEPS AND DEFINED ENV{ZOKA_WINDOWS_DEPS})
  set(ZOKA_WINDOWS_DEPS "$ENV{ZOKA_WINDOWS_DEPS}")
endif()
set(ZOKA_WINDOWS_DEPS "${ZOKA_WINDOWS_DEPS}" CACHE PATH "Prefix of the mingw-built third-party libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZOKA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${ZOKA_MINGW_TRIPLE} ${ZOKA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libraries only, never the build machine's.
if(ZOKA_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${ZOKA_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# One self-contained executable: no libstdc++, libgcc or winpthread DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
