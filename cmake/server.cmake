# The development server is built on Boost.Beast and Boost.Asio, used header
# only (Debian's libboost1.81-dev): every line is compiled with our flags and
# seen by the sanitizers. No compiled Boost library is linked.
find_package(Boost 1.81 REQUIRED)
target_link_libraries(tamblo_core PUBLIC Boost::headers)
# Asio's own threads and timers use the platform's defaults; no deprecated
# interfaces are pulled in.
target_compile_definitions(tamblo_core PUBLIC BOOST_ASIO_NO_DEPRECATED)
