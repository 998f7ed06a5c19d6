// The values of a draw whose chances differ: each value's weight a whole
// number, its probability the weight over the sum of all of them. Values of
// equal weight are kept once, as a class with its count, so that the
// calculation's work goes with the distinct weights, not with the values:
// 365 dates of weight 400 and one of 97 are two classes. Only values that
// can be drawn are kept (a weight of 0 is no value of the draw), and the
// weights are divided by their greatest common divisor, so that the
// probabilities' common denominator, the sum, is as small as it can be.
#pragma once

#include <flint/fmpz.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "exact/ball.hpp"

namespace frequenza {

class weighted_values {
  public:
    weighted_values() = default;
    ~weighted_values();
    weighted_values(weighted_values&& other) noexcept;
    weighted_values& operator=(weighted_values&& other) noexcept;
    weighted_values(const weighted_values&) = delete;
    weighted_values& operator=(const weighted_values&) = delete;

    // The values with the given positive weights, count[i] of weight
    // weight[i] (equal weights may come more than once, in any order; a
    // count of 0 adds nothing); the classes in the order of their weights.
    static weighted_values from_weights(const std::vector<const fmpz*>& weight,
                                        const std::vector<std::uint64_t>& count);

    // The classes: the distinct weights, rising, and how many values have each.
    std::size_t classes() const { return weights_.size(); }
    const fmpz* weight(std::size_t c) const { return &weights_[c]; }
    std::uint64_t count(std::size_t c) const { return counts_[c]; }

    // The number of values, m, and the sum of their weights, W.
    std::uint64_t values() const { return values_; }
    const fmpz* total() const { return total_; }

    // Whether every value has the same weight (one class): the draw is then
    // that of values() equal values.
    bool equal() const { return weights_.size() == 1; }

    // Encloses the probability of one value of class c, weight / W.
    void probability(arb_t out, std::size_t c, slong wp) const;

    // The same in floating point.
    double probability(std::size_t c) const { return probabilities_[c]; }

    // Calls use with the weights' power sums, sum over the classes of
    // count * weight^j, for j from 0 to last: exact, so that they serve
    // every K and every precision, and kept from one call to the next (a
    // curve, a search, both events of one K), extended where a call asks
    // for more; null where the last would pass power_sum_bits(wp) for a
    // caller working at wp bits. One call at a time: the curve's threads
    // share them, and an extension moves them.
    template <typename Use>
    void with_power_sums(std::size_t last, slong wp, Use use) const {
        const std::lock_guard<std::mutex> hold(power_sums_lock_);
        use(static_cast<const fmpz*>(power_sums(last, wp)));
    }

    // The most bits of the last power sum kept, about last times the bits
    // of the largest weight, for a caller at wp bits: each class adds its
    // power to every sum, in as many words as the sum has, where a ball's
    // power takes some wp bits whatever j is; past 2^15 bits and 8 wp the
    // balls cost less, for the two events of a K at least (366 birth
    // weights of 17 bits to the 5500th power: 4.3 s exact, 0.46 s as balls
    // at 135 bits; to the 686th, 0.05 s exact, 0.06 s as balls for each
    // event; 10^5 weights of 20 bits to the 213th at 639 bits: 4.2 s as
    // balls, where the whole answer took 3.1 s with them exact).
    static double power_sum_bits(slong wp) { return std::max(32768.0, 8.0 * static_cast<double>(wp)); }

  private:
    void clear();
    // The power sums to last, extended where needed; null past the bits.
    const fmpz* power_sums(std::size_t last, slong wp) const;

    std::vector<fmpz> weights_;
    std::vector<std::uint64_t> counts_;
    std::vector<double> probabilities_;
    mutable std::vector<fmpz> power_sums_;
    mutable std::mutex power_sums_lock_;
    std::uint64_t values_ = 0;
    fmpz_t total_ = {0};
};

}  // namespace frequenza
