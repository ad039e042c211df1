// Boost.JSON's compiled part, built into this library (Debian ships it header-only with the headers we have).
#include <boost/json/src.hpp>
