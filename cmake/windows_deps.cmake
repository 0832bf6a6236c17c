# The libraries of the Windows build, as the same targets the Linux build
# finds through its packages, so the folders' CMake files name one set.
#
# fmt (header-only), nlohmann-json and mustache are the Debian headers, each
# reached through a folder of its own that holds only it: adding the folder
# they sit in would bring every Linux header along. zlib is mingw's static
# libz (libz-mingw-w64-dev).
if(NOT KS_HOST_INCLUDE)
  set(KS_HOST_INCLUDE /usr/include)
endif()
set(ks_host_headers ${PROJECT_BINARY_DIR}/host-headers)

# ks_header_library(<target> <folder under KS_HOST_INCLUDE> <header to check>)
function(ks_header_library target folder header)
  if(NOT EXISTS ${KS_HOST_INCLUDE}/${folder}/${header})
    message(FATAL_ERROR "${KS_HOST_INCLUDE}/${folder}/${header} not found: run scripts/deps.sh")
  endif()
  file(MAKE_DIRECTORY ${ks_host_headers}/${folder})
  file(CREATE_LINK ${KS_HOST_INCLUDE}/${folder} ${ks_host_headers}/${folder}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ks_host_headers}/${folder})
endfunction()

ks_header_library(fmt::fmt fmt format.h)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
ks_header_library(nlohmann_json::nlohmann_json nlohmann json.hpp)
ks_header_library(ks_mustache kainjow mustache.hpp)
set(MUSTACHE_INCLUDE_DIR ${ks_host_headers}/kainjow)

set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
