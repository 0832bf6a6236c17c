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

# End-to-end checks of KestruneScan.exe under Wine (tests/wine, Python,
# standard library only): its totals against the Linux program's on the same
# tree, its arguments and exit codes, names outside ASCII in every report,
# Ctrl+C typed into a terminal, the NTFS fast scan on a drive letter, and
# the page served to headless Chromium on the Linux side.
# They run the program through wine-run.sh, in the same prefix; each maps
# drive letters of its own there.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(KS_LINUX_BINARY ${PROJECT_SOURCE_DIR}/build/kestrune-scan CACHE FILEPATH
  "The Linux build's program, whose totals the Windows program must equal (make build)")
# The benchmarks' deterministic tree maker, kept with the tests so that a
# clean clone runs them.
set(ks_mktree ${PROJECT_SOURCE_DIR}/tests/wine/mktree.py)
foreach(check totals arguments unicode interrupt ntfs browser)
  add_test(NAME wine_${check}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/wine/${check}_test.py
      --wine-run ${PROJECT_BINARY_DIR}/wine-run.sh --exe $<TARGET_FILE:kestrune-scan>
      --prefix ${KS_WINE_PREFIX} --linux-binary ${KS_LINUX_BINARY} --mktree ${ks_mktree}
      --ntfs-image-script ${PROJECT_SOURCE_DIR}/tests/ntfs/make_image.sh)
  set_tests_properties(wine_${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${KS_WINE_TEST_TIMEOUT})
endforeach()
# The window: started without arguments, the program serves the page to a
# test that acts as the page (no browser may open on the host), scans, and
# must end by itself once the page's event stream closed.
add_test(NAME wine_window
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/wine/window_test.py
    --wine-run ${PROJECT_BINARY_DIR}/wine-run.sh --exe $<TARGET_FILE:kestrune-scan>
    --prefix ${KS_WINE_PREFIX} --mktree ${ks_mktree})
set_tests_properties(wine_window PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${KS_WINE_TEST_TIMEOUT})
