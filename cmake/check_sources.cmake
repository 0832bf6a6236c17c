# Checks two rules of the sources that the compiler cannot:
# - Code outside src/platform/ and src/shell/ never reaches the OS on its
#   own: no OS header, no std::filesystem operation that touches the disk,
#   none of the C library's files and environment. A port to another system
#   replaces the platform layer and nothing else.
# - A folder includes only its own headers and those of the layers below it
#   (the same order the libraries link in), so no layer leans on one above.
#   cmake -DSRC=<source folder> -P check_sources.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<folder with src/> -P check_sources.cmake")
endif()

# What each folder may include besides itself. main() belongs to the
# program, which also holds the window's rules for its fatal line.
set(below_util "")
set(below_platform util)
set(below_scan util platform)
set(below_ntfs util platform scan)
set(below_report util platform scan)
set(below_app util platform scan ntfs report)
set(below_cli util platform scan ntfs report)
set(below_page util)
set(below_shell util platform scan ntfs report app page)
set(below_serve util platform scan ntfs report app cli page)
set(below_main util platform scan ntfs report cli shell page serve)

file(GLOB_RECURSE all RELATIVE ${SRC} ${SRC}/src/*.cpp ${SRC}/src/*.h ${SRC}/src/*.hpp ${SRC}/src/*.inc)
set(bad "")
foreach(f IN LISTS all)
  string(REGEX REPLACE "^src/([^/]+)/.*" "\\1" layer "${f}")
  if(f STREQUAL "src/cli/main.cpp")
    set(layer main)
  endif()
  file(STRINGS ${SRC}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" used "${line}")
    if(NOT used STREQUAL layer AND NOT used IN_LIST below_${layer})
      string(APPEND bad "  ${f}: ${line}\n")
    endif()
  endforeach()
endforeach()
set(bad_layers "${bad}")

set(files ${all})
list(FILTER files EXCLUDE REGEX "^src/(platform|shell)/")

set(header_re "^[ \t]*#[ \t]*include[ \t]*<(sys/[^>]+|unistd\\.h|fcntl\\.h|dirent\\.h|pwd\\.h|grp\\.h|dlfcn\\.h|signal\\.h|csignal|windows\\.h|winioctl\\.h|io\\.h)>")
set(fs_ops "exists|status|symlink_status|is_directory|is_regular_file|is_symlink|is_empty|file_size|last_write_time|read_symlink|canonical|weakly_canonical|absolute|current_path|temp_directory_path|create_directory|create_directories|create_symlink|create_hard_link|copy|copy_file|rename|remove|remove_all|resize_file|permissions|space|equivalent|hard_link_count|directory_iterator|recursive_directory_iterator")
set(call_re "std::filesystem::(${fs_ops})[^a-z_]|namespace[ \t]+[A-Za-z_]+[ \t]*=[ \t]*std::filesystem|(^|[^A-Za-z_:.>])(std::)?(fopen|freopen|getenv|setenv|unsetenv|putenv|system|popen)[ \t]*\\(")

set(bad "")
foreach(f IN LISTS files)
  file(STRINGS ${SRC}/${f} lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    if(line MATCHES "${header_re}" OR line MATCHES "${call_re}")
      string(STRIP "${line}" shown)
      string(APPEND bad "  ${f}:${n}: ${shown}\n")
    endif()
  endforeach()
endforeach()

set(report "")
if(bad_layers)
  string(APPEND report "includes from a layer above (a layer uses only those below it):\n${bad_layers}")
endif()
if(bad)
  string(APPEND report "OS calls outside src/platform/ and src/shell/ (move them behind a platform interface):\n${bad}")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH all count)
message(STATUS "${count} files: each layer includes only those below it, and only the platform layer and the window reach the OS")
