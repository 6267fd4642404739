# The development server is built on Boost.Beast and Boost.Asio (Debian's
# libboost1.81-dev, header only: every line is compiled with our flags and
# seen by the sanitizers). Asio's function bodies are compiled once, in
# src/server/boost_impl.cpp, rather than in every unit that includes it;
# Beast's separate compilation is not used, since it compiles all of Beast.
find_package(Boost 1.81 REQUIRED)
target_link_libraries(tamblo_core PUBLIC Boost::headers)
target_compile_definitions(tamblo_core PUBLIC BOOST_ASIO_NO_DEPRECATED
                                       PRIVATE BOOST_ASIO_SEPARATE_COMPILATION)

# The live-reload script and the DOM-morphing library it loads, carried in
# the program.
set(TAMBLO_SCRIPTS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_scripts.cpp)
set(TAMBLO_SCRIPT_FILES
    kLiveReloadScript=${CMAKE_SOURCE_DIR}/src/server/live_reload.js
    kMorphLibrary=${CMAKE_SOURCE_DIR}/third_party/morphdom/morphdom-umd.min.js)
set(TAMBLO_SCRIPT_DEPENDS)
foreach(pair IN LISTS TAMBLO_SCRIPT_FILES)
  string(REGEX REPLACE "^[^=]*=" "" path "${pair}")
  list(APPEND TAMBLO_SCRIPT_DEPENDS ${path})
endforeach()
string(REPLACE ";" "|" TAMBLO_SCRIPT_ARG "${TAMBLO_SCRIPT_FILES}")
add_custom_command(
  OUTPUT ${TAMBLO_SCRIPTS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DEMBED_OUT=${TAMBLO_SCRIPTS_SOURCE} "-DEMBED_FILES=${TAMBLO_SCRIPT_ARG}"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${TAMBLO_SCRIPT_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
          ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
  COMMENT "Embedding the live-reload scripts"
  VERBATIM)
target_sources(tamblo_core PRIVATE ${TAMBLO_SCRIPTS_SOURCE})
