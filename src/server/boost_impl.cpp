// The one unit that compiles the bodies of Boost.Asio's functions (the build
// defines BOOST_ASIO_SEPARATE_COMPILATION, so other units only declare them).
// Beast is left header-only: compiling all of it here costs more than the
// little of it that http_session.cpp instantiates.

#include <boost/asio/impl/src.hpp>
