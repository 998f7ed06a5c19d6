// The discrete Fourier transform of the contour's many points, split into
// pieces that run over the processors (the four steps of Cooley and Tukey):
// for n = 16 L, the 16 transforms of length L of every 16th value, each
// turned by e^(-2 pi i j k / n), then the L transforms of length 16 across
// them. The split is the same whatever the number of processors, so the
// balls are too. Below 2^14 points, Arb's own transform (acb_dft) whole.
#pragma once

#include <acb.h>

#include <cstdint>

namespace frequenza {

// out[k] = sum_j in[j] e^(-2 pi i j k / n), as acb_dft gives it; n a power
// of two.
void split_dft(acb_ptr out, acb_srcptr in, std::uint64_t n, slong wp);

}  // namespace frequenza
