# Turns every file of a folder into one C++ source of byte arrays, run at
# build time:  cmake -DIN_DIR=<folder> -DOUT=<file.cpp> -P embed_files.cmake
# The source defines ks::kEmbedded (see src/shell/assets.h): one entry per
# file, sorted by name, each with its bytes and length. Only the folder's own
# files are taken, not its subfolders or hidden files.
file(GLOB names RELATIVE "${IN_DIR}" "${IN_DIR}/*")
list(SORT names)
set(arrays "")
set(table "")
set(i 0)
foreach(name IN LISTS names)
  if(IS_DIRECTORY "${IN_DIR}/${name}" OR name MATCHES "^\\.")
    continue()
  endif()
  file(READ "${IN_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLen)
  math(EXPR size "${hexLen} / 2")
  # Sixteen bytes a line keeps the generated file readable and diffable.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  # An empty file still needs one element: C++ has no empty arrays.
  string(APPEND arrays "alignas(8) static const unsigned char file${i}[] = {\n${bytes}0x00};\n")
  string(APPEND table "    {\"${name}\", file${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}" "// Generated from ${IN_DIR} by cmake/embed_files.cmake; do not edit.\n#include \"shell/assets.h\"\n\nnamespace ks {\n\n${arrays}\nconst std::vector<EmbeddedFile> kEmbedded = {\n${table}};\n\n}  // namespace ks\n")
