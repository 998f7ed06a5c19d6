#include "exact/weighted_inclusion_exclusion.hpp"

#include <vector>

namespace frequenza {

bool weighted_by_inclusion_exclusion(arb_t hit, arb_t miss, const weighted_event& e, std::uint64_t k, slong wp) {
    const weighted_values& v = e.values;
    if (e.event != occupancy_event::exactly) return false;
    std::uint64_t sets = 1;
    for (std::size_t c = 0; c < v.classes(); ++c) {
        if (v.count(c) >= inclusion_exclusion_max_sets) return false;
        sets *= v.count(c) + 1;
        if (sets > inclusion_exclusion_max_sets) return false;
    }
    // log p_c and log z!, then each choice (s_c per class) as a counter.
    std::vector<real_ball> log_p(v.classes());
    std::vector<real_ball> p(v.classes());
    for (std::size_t c = 0; c < v.classes(); ++c) {
        v.probability(p[c].v, c, wp);
        arb_log(log_p[c].v, p[c].v, wp);
    }
    real_ball log_z_factorial, log_k_factorial, term, x, rest, ways;
    log_factorial(log_z_factorial.v, e.z, wp);
    log_factorial(log_k_factorial.v, k, wp);
    std::vector<std::uint64_t> chosen(v.classes(), 0);
    arb_zero(hit);
    for (;;) {
        // the next choice, as a number whose c-th digit runs to n_c
        std::size_t c = 0;
        while (c < chosen.size() && chosen[c] == v.count(c)) chosen[c++] = 0;
        if (c == chosen.size()) break;
        ++chosen[c];
        std::uint64_t s = 0;
        for (const std::uint64_t each : chosen) s += each;
        if (s * e.z > k) continue;  // no room for s values at Z
        bool every_value = true;    // then the draws are all theirs: sZ = K, or none
        for (std::size_t i = 0; i < chosen.size(); ++i) every_value = every_value && chosen[i] == v.count(i);
        if (every_value && s * e.z != k) continue;
        // log of C(n, s) ways per class, p^(sZ), K!/((K-sZ)! Z!^s), (1 - p_S)^(K - sZ)
        log_factorial(x.v, k - s * e.z, wp);
        arb_sub(term.v, log_k_factorial.v, x.v, wp);
        arb_submul_ui(term.v, log_z_factorial.v, s, wp);
        arb_zero(rest.v);
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (chosen[i] == 0) continue;
            arb_bin_uiui(ways.v, v.count(i), chosen[i], wp);
            arb_log(ways.v, ways.v, wp);
            arb_add(term.v, term.v, ways.v, wp);
            arb_addmul_ui(term.v, log_p[i].v, chosen[i] * e.z, wp);
            arb_addmul_ui(rest.v, p[i].v, chosen[i], wp);
        }
        arb_neg(rest.v, rest.v);
        if (k > s * e.z && !every_value) {
            arb_log1p(rest.v, rest.v, wp);
            arb_addmul_ui(term.v, rest.v, k - s * e.z, wp);
        }
        arb_exp(term.v, term.v, wp);
        if (s % 2 == 1) {
            arb_add(hit, hit, term.v, wp);
        } else {
            arb_sub(hit, hit, term.v, wp);
        }
    }
    arb_sub_ui(miss, hit, 1, wp);
    arb_neg(miss, miss);
    return true;
}

}  // namespace frequenza
