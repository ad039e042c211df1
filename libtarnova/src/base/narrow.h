#pragma once

// Range-tested narrowing of numbers from service messages into identifier and port types. A value out of
// range throws an exception derived from std::exception with the text "bad numeric conversion: positive
// overflow" (or "negative overflow"); callers catch it and report it with their own context.

#include <libtarnova/ids.h>

#include <boost/numeric/conversion/cast.hpp>

namespace libtarnova {

template <typename Id, typename From> Id narrow_id(From value) {
    return Id(boost::numeric_cast<decltype(Id::value)>(value));
}

} // namespace libtarnova
