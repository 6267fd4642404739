# The starter site that `tamblo install` writes is carried inside the program.
# At build time every file under src/install/embed/ is turned into a byte array
# of a generated source, which joins tamblo_core. This file plays two roles:
# included by the main CMakeLists it sets up the generation; run as a script
# (cmake -DEMBED_ROOT=... -DEMBED_OUT=... -P embed.cmake) it writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: EMBED_ROOT is the folder that holds embed/, EMBED_OUT the
  # source to write. Paths are kept relative to EMBED_ROOT, so they start with
  # "embed/", and sorted so that the table is in byte order.
  include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${EMBED_ROOT}" "${EMBED_ROOT}/embed/*")
  list(SORT files)
  set(body "")
  set(table "")
  set(i 0)
  foreach(rel IN LISTS files)
    embed_bytes(bytes "${EMBED_ROOT}/${rel}")
    set(size ${bytes_SIZE})
    if(size EQUAL 0)
      set(bytes "0")  # an array has at least one item
    endif()
    string(APPEND body "const unsigned char file${i}[] = {\n    ${bytes}\n};\n")
    string(APPEND table "    {\"${rel}\", file${i}, ${size}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(out "// Generated at build time from src/install/embed/ by cmake/embed.cmake.\n")
  string(APPEND out "// Do not edit: change the files under src/install/embed/ instead.\n\n")
  string(APPEND out "#include \"install/embedded.h\"\n\nnamespace install {\nnamespace {\n\n")
  string(APPEND out "${body}\n}  // namespace\n\n")
  string(APPEND out "const EmbeddedFile kEmbeddedFiles[] = {\n${table}};\n")
  string(APPEND out "const size_t kEmbeddedFileCount = ${i};\n\n}  // namespace install\n")
  write_if_changed("${EMBED_OUT}" "${out}")
  return()
endif()

set(TAMBLO_EMBED_ROOT ${CMAKE_SOURCE_DIR}/src/install)
set(TAMBLO_EMBED_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
# CONFIGURE_DEPENDS: a file added to or removed from the tree re-runs CMake, so
# the dependency list below stays whole; an edited file re-runs the generator.
file(GLOB_RECURSE TAMBLO_EMBED_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${TAMBLO_EMBED_ROOT}/embed/*)
add_custom_command(
  OUTPUT ${TAMBLO_EMBED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DEMBED_ROOT=${TAMBLO_EMBED_ROOT} -DEMBED_OUT=${TAMBLO_EMBED_SOURCE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${TAMBLO_EMBED_FILES} ${CMAKE_CURRENT_LIST_FILE} ${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake
  COMMENT "Embedding the starter site"
  VERBATIM)
target_sources(tamblo_core PRIVATE ${TAMBLO_EMBED_SOURCE})
