# What a user installs: the tamblo program in bin/ and its manual page
# tamblo(1) in share/man/man1/, and the Debian package CPack makes of them
# (scripts/package.sh).

include(GNUInstallDirs)

# The C++ runtime is shared by default. Linked in, it would bring along
# libstdc++'s own use of arc4random (its string instantiations pull in
# std::random_device), which needs C library 2.36 and so leaves out Ubuntu
# 22.04; shared, the program needs C library 2.34 and libstdc++ 12, which every
# current Debian and Ubuntu has. Sanitizer builds keep the shared runtime their
# instrumentation expects in any case.
option(TAMBLO_STATIC_RUNTIME "Link libstdc++ and libgcc into the tamblo program" OFF)
if(TAMBLO_STATIC_RUNTIME AND NOT TAMBLO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_link_options(tamblo PRIVATE -static-libstdc++ -static-libgcc)
endif()

# The manual page is written once, in Markdown (docs/tamblo.1.md), and turned
# into roff by go-md2man; on by default when go-md2man is installed.
find_program(TAMBLO_GO_MD2MAN go-md2man)
set(TAMBLO_MAN_DEFAULT OFF)
if(TAMBLO_GO_MD2MAN)
  set(TAMBLO_MAN_DEFAULT ON)
endif()
option(TAMBLO_MAN "Build and install the manual page (needs go-md2man)" ${TAMBLO_MAN_DEFAULT})

# Installing (and CPack) takes what is built and builds nothing more: the
# tests and benchmarks of the same folder stay out of a packaging run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS tamblo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TAMBLO_MAN)
  if(NOT TAMBLO_GO_MD2MAN)
    message(FATAL_ERROR "TAMBLO_MAN needs go-md2man (Debian package go-md2man)")
  endif()
  set(TAMBLO_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  # The version in the page's footer comes from project().
  configure_file(${CMAKE_SOURCE_DIR}/docs/tamblo.1.md ${TAMBLO_MAN_DIR}/tamblo.1.md @ONLY)
  add_custom_command(
    OUTPUT ${TAMBLO_MAN_DIR}/tamblo.1 ${TAMBLO_MAN_DIR}/tamblo.1.gz
    COMMAND ${TAMBLO_GO_MD2MAN} -in ${TAMBLO_MAN_DIR}/tamblo.1.md -out ${TAMBLO_MAN_DIR}/tamblo.1
    # -n leaves the name and time out of the archive, so equal pages give equal bytes.
    COMMAND gzip -9 -n -k -f ${TAMBLO_MAN_DIR}/tamblo.1
    DEPENDS ${TAMBLO_MAN_DIR}/tamblo.1.md
    COMMENT "Writing the manual page tamblo(1)"
    VERBATIM)
  add_custom_target(man ALL DEPENDS ${TAMBLO_MAN_DIR}/tamblo.1.gz)
  install(FILES ${TAMBLO_MAN_DIR}/tamblo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The licence and the notices of what the program carries, where Debian keeps them.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamblo)
set(CPACK_PACKAGE_VENDOR "tamblo")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "tamblo maintainers <tamblo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "tamblo turns pages written in a bracket shortcode markup, with templates and widgets, into finished HTML. It also writes a starter site and serves the output with a development server that rebuilds after every change.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are what the program links, as dpkg-shlibdeps reads them,
# and libvips, which it loads when it first sizes a picture.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libvips42")
include(CPack)
