// log |Gamma(x)| in floating point, for the estimates and the choices made
// from them: by lgamma_r, since lgamma sets the C library's global signgam,
// which the calculation's threads (exact_threads.hpp) would race for.
#pragma once

#include <cmath>

namespace frequenza {

inline double log_gamma(double x) {
    int sign = 0;
    return ::lgamma_r(x, &sign);
}

}  // namespace frequenza
