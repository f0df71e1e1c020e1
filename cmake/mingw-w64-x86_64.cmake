# Windows x86-64 from Debian 12: mingw-w64 with the posix thread model (for
# std::thread and std::mutex), programs run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR). scripts/build-windows.sh installs the
# packages and uses this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR /usr/bin/${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_triple}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL /usr/bin/${_triple}-dlltool CACHE FILEPATH "")

# Headers and libraries from the mingw sysroot only (libgcrypt-mingw-w64-dev
# installs there); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime and winpthread linked in, so an .exe needs no mingw DLL
# beside it: -static-libstdc++ alone still imports libwinpthread-1.dll.
# -static takes from winpthread only what is used: the whole archive would
# bring its own version record, which then stands beside the program's.
# (libgcrypt is named by its import library's path, so it stays a DLL.)
set(_static_runtime "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static_runtime}")

# WINEDEBUG: no fixme noise, but a missing DLL still says its name (otherwise
# the program only exits with 53). WINEPREFIX comes from the environment.
find_program(WINE_EXECUTABLE NAMES wine)
if(WINE_EXECUTABLE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env;WINEDEBUG=-all,err+module;${WINE_EXECUTABLE})
endif()
