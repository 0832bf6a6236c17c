# The Windows program's resources (kestrune-scan.rc): version information
# from project(), the application manifest, and the icon made from the
# Linux icon's PNG at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ks_icon ${PROJECT_BINARY_DIR}/generated/kestrune-scan.ico)
add_custom_command(OUTPUT ${ks_icon}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/ico_from_png.py
    ${PROJECT_SOURCE_DIR}/packaging/kestrune-scan.png ${ks_icon}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/kestrune-scan.png ${CMAKE_CURRENT_LIST_DIR}/ico_from_png.py
  COMMENT "Making the program's icon")
set(ks_rc ${CMAKE_CURRENT_LIST_DIR}/kestrune-scan.rc)
target_sources(kestrune-scan PRIVATE ${ks_rc} ${ks_icon})
# windres finds the manifest beside the script and the icon in the build.
set_source_files_properties(${ks_rc} PROPERTIES
  OBJECT_DEPENDS "${ks_icon};${CMAKE_CURRENT_LIST_DIR}/kestrune-scan.manifest"
  INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR};${PROJECT_BINARY_DIR}/generated"
  COMPILE_DEFINITIONS
    "KS_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};KS_VERSION_MINOR=${PROJECT_VERSION_MINOR};KS_VERSION_PATCH=${PROJECT_VERSION_PATCH}")
