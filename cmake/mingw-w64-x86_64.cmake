# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian packages g++-mingw-w64-x86-64-posix and
# mingw-w64): the Qt-free libraries, ferrowynd-cli and the tests. The libraries built for that target
# (yaml-cpp, GoogleTest, nlohmann-json's headers) are looked up in FERROWYND_WINDOWS_DEPS and the MinGW
# folder only, never among the machine's own; scripts/build-windows makes that folder. The test
# programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FERROWYND_MINGW x86_64-w64-mingw32)
# The posix flavour: its C++ library has std::thread and std::mutex.
set(CMAKE_C_COMPILER ${FERROWYND_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FERROWYND_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${FERROWYND_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FERROWYND_MINGW} ${FERROWYND_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and DLLs that carry the MinGW runtime inside: nothing to copy beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

find_program(FERROWYND_WINE wine)
if(FERROWYND_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FERROWYND_WINE})
endif()
