# Cross-compiling for 64-bit Windows with MinGW-w64 GCC (Debian's
# g++-mingw-w64-x86-64-posix: std::thread over winpthreads). Builds the core
# and its C++ tests (FRAMELANE_PYTHON_MODULE is off when cross-compiling);
# CTest runs the programs under Wine.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build/windows -j6 && ctest --test-dir build/windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FRAMELANE_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${FRAMELANE_MINGW_PREFIX}-g++-posix ${FRAMELANE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${FRAMELANE_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${FRAMELANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ and thread runtimes linked in, so a program runs from any folder
# (under Wine too) without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# How CTest runs the cross-built programs here.
find_program(FRAMELANE_WINE NAMES wine64 wine)
if(FRAMELANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FRAMELANE_WINE})
endif()
