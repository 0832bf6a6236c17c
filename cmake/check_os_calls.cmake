# Fails when code outside src/platform/ and src/shell/ reaches the OS on its
# own: an OS header, a std::filesystem operation that touches the disk, or
# the C library's files and environment. Everything else goes through the
# platform layer, which is what a port to another system replaces.
#   cmake -DSRC=<source folder> -P check_os_calls.cmake
if(NOT SRC)
  message(FATAL_ERROR "usage: cmake -DSRC=<folder with src/> -P check_os_calls.cmake")
endif()

file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/src/*.cpp ${SRC}/src/*.h ${SRC}/src/*.hpp ${SRC}/src/*.inc)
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

if(bad)
  message(FATAL_ERROR "OS calls outside src/platform/ and src/shell/ (move them behind a platform interface):\n${bad}")
endif()
list(LENGTH files count)
message(STATUS "no OS calls outside the platform layer (${count} files checked)")
