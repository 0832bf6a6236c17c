# Cross build of the Windows program on Linux with mingw-w64 (the posix
# thread model, msvcrt):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Everything links statically, so the program imports system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KS_MINGW_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KS_MINGW_TRIPLE}-g++)
set(CMAKE_RC_COMPILER ${KS_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw tree only: a Linux header found
# in /usr/include would compile and then mislead. Programs (python, windres)
# run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The header-only libraries Debian installs for Linux (fmt, nlohmann-json,
# mustache) are taken from here, each by its own folder, never the folder
# itself.
set(KS_HOST_INCLUDE /usr/include CACHE PATH "Where the header-only libraries' folders are")

# Wide-character Windows calls by default. The wide entry point (-municode,
# wmain) is linked into the program alone: the test programs start from
# GoogleTest's narrow main().
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
