# Embeds files in the program as C++ byte arrays, run at build time.
#   Every file of a folder, as ks::kEmbedded (see src/page/assets.h): one
#   entry per file, sorted by name, each with its bytes and length; only the
#   folder's own files, not its subfolders or hidden files:
#     cmake -DIN_DIR=<folder> -DOUT=<file.cpp> -P embed_files.cmake
#   One file as the text `const std::string_view ks::<SYMBOL>`:
#     cmake -DIN_FILE=<file> -DSYMBOL=<name> -DOUT=<file.cpp> -P embed_files.cmake

# The bytes of `path` as an array named `var`, sixteen bytes a line (readable
# and diffable), with one element more: C++ has no empty arrays.
function(byte_array path var out_array out_size)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLen)
  math(EXPR size "${hexLen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  set(${out_array} "alignas(8) static const unsigned char ${var}[] = {\n${bytes}0x00};\n" PARENT_SCOPE)
  set(${out_size} ${size} PARENT_SCOPE)
endfunction()

if(IN_FILE)
  byte_array("${IN_FILE}" bytes array size)
  file(WRITE "${OUT}" "// Generated from ${IN_FILE} by cmake/embed_files.cmake; do not edit.\n#include <string_view>\n\nnamespace ks {\n\n${array}\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}(reinterpret_cast<const char*>(bytes), ${size});\n\n}  // namespace ks\n")
  return()
endif()

file(GLOB names RELATIVE "${IN_DIR}" "${IN_DIR}/*")
list(SORT names)
set(arrays "")
set(table "")
set(i 0)
foreach(name IN LISTS names)
  if(IS_DIRECTORY "${IN_DIR}/${name}" OR name MATCHES "^\\.")
    continue()
  endif()
  byte_array("${IN_DIR}/${name}" file${i} array size)
  string(APPEND arrays "${array}")
  string(APPEND table "    {\"${name}\", file${i}, ${size}},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}" "// Generated from ${IN_DIR} by cmake/embed_files.cmake; do not edit.\n#include \"page/assets.h\"\n\nnamespace ks {\n\n${arrays}\nconst std::vector<EmbeddedFile> kEmbedded = {\n${table}};\n\n}  // namespace ks\n")
