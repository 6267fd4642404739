# The starter site that `tamblo install` writes is carried inside the program.
# At build time every file under src/install/embed/ is turned into a byte array
# of a generated source, which joins tamblo_core. This file plays two roles:
# included by the main CMakeLists it sets up the generation; run as a script
# (cmake -DEMBED_ROOT=... -DEMBED_OUT=... -P embed.cmake) it writes the source.
# The starter's code highlighter is not kept under embed/: its parts stay as
# fetched under third_party/prism/ and are joined into one file of the tree
# here (EMBED_JOINED, the path it takes in the tree, and EMBED_JOIN_FILES,
# the parts in order joined by "|"). The search library is not kept there
# either: third_party/minisearch/'s file is carried as it is, at the path
# EMBED_COPY_AS of the tree, from EMBED_COPY_FROM.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: EMBED_ROOT is the folder that holds embed/, EMBED_OUT the
  # source to write. Paths are kept relative to EMBED_ROOT, so they start with
  # "embed/", and sorted so that the table is in byte order.
  include(${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${EMBED_ROOT}" "${EMBED_ROOT}/embed/*")
  if(EMBED_JOINED)
    list(FIND files "${EMBED_JOINED}" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${EMBED_JOINED} is both a file of the tree and a joined one")
    endif()
    # The parts one after another, each ending with a line feed, behind the
    # notice their licence asks every copy to carry.
    set(joined "/*! Prism 1.30.0, https://prismjs.com: MIT licence, Copyright (c) 2012 Lea Verou */\n")
    string(REPLACE "|" ";" parts "${EMBED_JOIN_FILES}")
    foreach(part IN LISTS parts)
      file(READ "${part}" text)
      string(APPEND joined "${text}\n")
    endforeach()
    get_filename_component(outDir "${EMBED_OUT}" DIRECTORY)
    set(joinedFile "${outDir}/joined_${EMBED_JOINED_NAME}")
    write_if_changed("${joinedFile}" "${joined}")
    list(APPEND files "${EMBED_JOINED}")
  endif()
  if(EMBED_COPY_AS)
    list(FIND files "${EMBED_COPY_AS}" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${EMBED_COPY_AS} is both a file of the tree and a carried one")
    endif()
    list(APPEND files "${EMBED_COPY_AS}")
  endif()
  list(SORT files)
  set(body "")
  set(table "")
  set(i 0)
  foreach(rel IN LISTS files)
    if(rel STREQUAL "${EMBED_JOINED}")
      embed_bytes(bytes "${joinedFile}")
    elseif(rel STREQUAL "${EMBED_COPY_AS}")
      embed_bytes(bytes "${EMBED_COPY_FROM}")
    else()
      embed_bytes(bytes "${EMBED_ROOT}/${rel}")
    endif()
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
# The highlighter's parts, in the order they load: a language after those it
# builds on (third_party/prism/README.md).
set(TAMBLO_HIGHLIGHT_PARTS core markup css clike javascript c cpp typescript python bash json yaml go
    rust java diff sql toml ini makefile docker)
set(TAMBLO_HIGHLIGHT_FILES)
foreach(part IN LISTS TAMBLO_HIGHLIGHT_PARTS)
  list(APPEND TAMBLO_HIGHLIGHT_FILES ${CMAKE_SOURCE_DIR}/third_party/prism/components/prism-${part}.min.js)
endforeach()
string(REPLACE ";" "|" TAMBLO_HIGHLIGHT_ARG "${TAMBLO_HIGHLIGHT_FILES}")
set(TAMBLO_SEARCH_LIBRARY ${CMAKE_SOURCE_DIR}/third_party/minisearch/minisearch.umd.js)
string(REPLACE ";" "|" TAMBLO_HIGHLIGHT_ARG_NAMES "${TAMBLO_HIGHLIGHT_PARTS}")  # for the tests
add_custom_command(
  OUTPUT ${TAMBLO_EMBED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DEMBED_ROOT=${TAMBLO_EMBED_ROOT} -DEMBED_OUT=${TAMBLO_EMBED_SOURCE}
          -DEMBED_JOINED=embed/includes/js/highlight.js -DEMBED_JOINED_NAME=highlight.js
          "-DEMBED_JOIN_FILES=${TAMBLO_HIGHLIGHT_ARG}"
          -DEMBED_COPY_AS=embed/includes/search/minisearch.umd.js
          -DEMBED_COPY_FROM=${TAMBLO_SEARCH_LIBRARY}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${TAMBLO_EMBED_FILES} ${TAMBLO_HIGHLIGHT_FILES} ${TAMBLO_SEARCH_LIBRARY} ${CMAKE_CURRENT_LIST_FILE}
          ${CMAKE_CURRENT_LIST_DIR}/embed_bytes.cmake
  COMMENT "Embedding the starter site"
  VERBATIM)
target_sources(tamblo_core PRIVATE ${TAMBLO_EMBED_SOURCE})
