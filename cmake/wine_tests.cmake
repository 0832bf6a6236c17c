# The test programs of the Windows build: GoogleTest compiled from the
# sources Debian ships (package googletest) by the cross compiler, and every
# test program run under Wine by CTest through a wrapper (wine-run.sh in the
# build folder) that is the cross-compiling emulator.
set(KS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(KS_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "Wine's 64-bit loader")
set(KS_WINE_SERVER /usr/lib/wine/wineserver CACHE FILEPATH "Wine's server")
# How programs inside Wine see the Linux root (winecfg's default drive).
set(KS_WINE_DRIVE Z: CACHE STRING "The drive letter Wine maps / to")
set(KS_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
# Seconds one test may take under Wine; the slowest start a scan or several
# programs, each some ten times slower than natively.
set(KS_WINE_TEST_TIMEOUT 120)

if(NOT EXISTS ${KS_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources not found in ${KS_GTEST_SOURCE}: run scripts/deps.sh")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# It defines GTest::gtest and GTest::gtest_main, as the installed package does.
add_subdirectory(${KS_GTEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
