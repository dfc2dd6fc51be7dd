# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads) against the prefix that
# tools/windows/deps.sh builds. LUMTA_WIN64_PREFIX names that prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMTA_WIN64_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMTA_WIN64_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMTA_WIN64_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMTA_WIN64_HOST}-windres)
# Debug information as DWARF 4: Wine's debug help library (crash-log traces under Wine) reads no later version.
set(CMAKE_C_FLAGS_INIT "-gdwarf-4")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")

# The prefix is passed on to try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LUMTA_WIN64_PREFIX)
if(NOT LUMTA_WIN64_PREFIX AND DEFINED ENV{LUMTA_WIN64_PREFIX})
  set(LUMTA_WIN64_PREFIX $ENV{LUMTA_WIN64_PREFIX})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${LUMTA_WIN64_HOST} ${LUMTA_WIN64_PREFIX})
set(CMAKE_PREFIX_PATH ${LUMTA_WIN64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config looks into the prefix only, never at the host's libraries.
if(LUMTA_WIN64_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${LUMTA_WIN64_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# The test programs run under Wine (ctest, and what Qt's own tools need to run at build time).
find_program(LUMTA_WINE wine)
if(LUMTA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMTA_WINE})
endif()
