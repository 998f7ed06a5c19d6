/*
 * Builds the classes of a weighted draw from weights and counts, then derives their probabilities
 * and power sums. from_weights() sorts, merges and reduces once; later const calls only extend the
 * power sums, under the lock with_power_sums() holds. The vectors of fmpz don't free what their
 * entries own, so clear() does.
 */
#include "exact/weighted_values.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace frequenza {

weighted_values::~weighted_values() { clear(); }

weighted_values::weighted_values(weighted_values&& other) noexcept { *this = std::move(other); }

// The mutex stays with its object and neither lock is taken, so no other thread may be using
// either side.
weighted_values& weighted_values::operator=(weighted_values&& other) noexcept {
    if (this != &other) {
        clear();
        weights_ = std::move(other.weights_);
        counts_ = std::move(other.counts_);
        probabilities_ = std::move(other.probabilities_);
        power_sums_ = std::move(other.power_sums_);
        // The source must keep no fmpz entries, or its destructor would clear the same integers
        // again.
        other.power_sums_.clear();
        values_ = other.values_;
        fmpz_swap(total_, other.total_);
        other.weights_.clear();
        other.values_ = 0;
    }
    return *this;
}

void weighted_values::clear() {
    for (fmpz& w : weights_) fmpz_clear(&w);
    weights_.clear();
    for (fmpz& sum : power_sums_) fmpz_clear(&sum);
    power_sums_.clear();
    fmpz_clear(total_);
    fmpz_init(total_);
}

weighted_values weighted_values::from_weights(const std::vector<const fmpz*>& weight,
                                              const std::vector<std::uint64_t>& count) {
    std::vector<std::size_t> order(weight.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto before = [&](std::size_t a, std::size_t b) { return fmpz_cmp(weight[a], weight[b]) < 0; };
    if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);
    weighted_values v;
    fmpz_t divisor;
    fmpz_init(divisor);
    for (const std::size_t i : order) {
        if (count[i] == 0) continue;
        v.values_ += count[i];
        // Sorted order puts equal weights side by side, so comparing with the last class is
        // enough.
        if (!v.weights_.empty() && fmpz_equal(&v.weights_.back(), weight[i])) {
            v.counts_.back() += count[i];
            continue;
        }
        v.weights_.emplace_back();
        fmpz_init_set(&v.weights_.back(), weight[i]);
        v.counts_.push_back(count[i]);
        fmpz_gcd(divisor, divisor, weight[i]);
    }
    // Waits for the final divisor: weights 4 (twice) and 6 have divisor 2, become 2 and 3, and
    // total 2*2 + 3 = 7.
    for (std::size_t c = 0; c < v.weights_.size(); ++c) {
        fmpz_divexact(&v.weights_[c], &v.weights_[c], divisor);
        fmpz_addmul_ui(v.total_, &v.weights_[c], v.counts_[c]);
    }
    fmpz_clear(divisor);
    real_ball p;
    for (std::size_t c = 0; c < v.weights_.size(); ++c) {
        v.probability(p.v, c, 64);
        v.probabilities_.push_back(arf_get_d(arb_midref(p.v), ARF_RND_NEAR));
    }
    return v;
}

const fmpz* weighted_values::power_sums(std::size_t last, slong wp) const {
    const std::size_t have = power_sums_.size();
    if (last < have) return power_sums_.data();
    // The j-th sum takes about j times the bits of the largest weight.
    const double largest = weights_.empty() ? 0.0 : static_cast<double>(fmpz_bits(&weights_.back()));
    // With 17-bit weights and the 32768-bit floor, last = 1927 passes (32759) and 1928 does not
    // (32776).
    if (static_cast<double>(last) * largest > power_sum_bits(wp)) return nullptr;
    // May move the array, so pointers from earlier calls end here.
    power_sums_.resize(last + 1);
    for (std::size_t j = have; j <= last; ++j) fmpz_init(&power_sums_[j]);
    fmpz_t power;
    fmpz_init(power);
    for (std::size_t c = 0; c < weights_.size(); ++c) {
        // Starts at the first missing power, leaving the sums already kept untouched.
        fmpz_pow_ui(power, &weights_[c], have);
        for (std::size_t j = have; j <= last; ++j) {
            fmpz_addmul_ui(&power_sums_[j], power, counts_[c]);
            fmpz_mul(power, power, &weights_[c]);
        }
    }
    fmpz_clear(power);
    return power_sums_.data();
}

void weighted_values::probability(arb_t out, std::size_t c, slong wp) const {
    arb_set_fmpz(out, &weights_[c]);
    arb_div_fmpz(out, out, total_, wp);
}

}  // namespace frequenza
