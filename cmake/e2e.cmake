# The browser test fetches from the development server with cpp-httplib
# (Debian ships it as a shared library). The test executable is defined after
# these parts are read, hence the deferred call.
find_library(TAMBLO_E2E_HTTPLIB cpp-httplib REQUIRED)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries tamblo_tests PRIVATE ${TAMBLO_E2E_HTTPLIB})
