# The development server is built on cpp-httplib. Debian ships it as a compiled
# library: the header only declares, libcpp-httplib.so defines, and the header
# must be read with the same feature macros the library was built with (they
# change the layout of its classes), which pkg-config's Cflags carry.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
target_link_libraries(tamblo_core PUBLIC PkgConfig::CPP_HTTPLIB)
