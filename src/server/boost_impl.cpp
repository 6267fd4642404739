// The one unit that compiles the bodies of Boost.Asio's and Boost.Beast's
// functions (the build defines BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION, so other units only declare them).

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
