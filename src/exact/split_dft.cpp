#include "exact/split_dft.hpp"

#include <acb_dft.h>

#include "exact/ball.hpp"
#include "exact/exact_threads.hpp"

namespace frequenza {

namespace {

constexpr std::uint64_t pieces = 16;
constexpr std::uint64_t least_split = std::uint64_t{1} << 14;
// The turns e^(-2 pi i j k / n) of a row are taken exactly every this many,
// and by one product with the row's own e^(-2 pi i j / n) between them.
constexpr std::uint64_t exact_every = 16;

// out = e^(-2 pi i turns / n).
void root_of_unity(acb_t out, std::uint64_t turns, std::uint64_t n, slong wp) {
    real_ball x;
    arb_set_ui(x.v, 2 * (turns % n));
    arb_div_ui(x.v, x.v, n, wp);
    arb_neg(x.v, x.v);
    arb_sin_cos_pi(acb_imagref(out), acb_realref(out), x.v, wp);
}

}  // namespace

void split_dft(acb_ptr out, acb_srcptr in, std::uint64_t n, slong wp) {
    if (n < least_split) {
        acb_dft(out, in, static_cast<slong>(n), wp);
        return;
    }
    const std::uint64_t length = n / pieces;
    acb_ptr rows = _acb_vec_init(static_cast<slong>(n));  // row j: the transform of in[16 j1 + j], turned
    for_each_split(pieces, [&](std::size_t row) {
        acb_ptr gathered = _acb_vec_init(static_cast<slong>(length));
        acb_ptr target = rows + static_cast<slong>(row * length);
        for (std::uint64_t j1 = 0; j1 < length; ++j1) acb_set(gathered + j1, in + (pieces * j1 + row));
        acb_dft(target, gathered, static_cast<slong>(length), wp);
        complex_ball turn, step;
        root_of_unity(step.v, row, n, wp);
        for (std::uint64_t k1 = 0; k1 < length; ++k1) {
            if (k1 % exact_every == 0) {
                root_of_unity(turn.v, row * k1, n, wp);
            } else {
                acb_mul(turn.v, turn.v, step.v, wp);
            }
            acb_mul(target + k1, target + k1, turn.v, wp);
        }
        _acb_vec_clear(gathered, static_cast<slong>(length));
    });
    // out[k1 + L k2] = the transform of length 16 across the rows at k1
    const std::uint64_t blocks = pieces * 4;
    for_each_split(blocks, [&](std::size_t block) {
        acb_ptr across = _acb_vec_init(static_cast<slong>(pieces));
        acb_ptr transformed = _acb_vec_init(static_cast<slong>(pieces));
        for (std::uint64_t k1 = block * length / blocks; k1 < (block + 1) * length / blocks; ++k1) {
            for (std::uint64_t row = 0; row < pieces; ++row) acb_set(across + row, rows + (row * length + k1));
            acb_dft(transformed, across, static_cast<slong>(pieces), wp);
            for (std::uint64_t k2 = 0; k2 < pieces; ++k2) acb_set(out + (k1 + length * k2), transformed + k2);
        }
        _acb_vec_clear(across, static_cast<slong>(pieces));
        _acb_vec_clear(transformed, static_cast<slong>(pieces));
    });
    _acb_vec_clear(rows, static_cast<slong>(n));
}

}  // namespace frequenza
