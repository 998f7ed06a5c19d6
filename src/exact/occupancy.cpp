/*
 * Settles each event from the inputs alone where a rule fixes it, and marks it computed otherwise.
 * The two are judged apart, since N = -1 forbids an exact hit yet counts as one value for at least
 * Z.
 */
#include "exact/occupancy.hpp"

namespace frequenza {

occupancy_question occupancy_question_for(const whole_number& n, const whole_number& k, const whole_number& z) {
    occupancy_question q;
    fmpz_abs(q.values.get(), n.get());
    if (q.values.sign() == 0) q.values = 1;
    const bool one_value = q.values == 1;
    const whole_number one = 1;

    if (k.sign() <= 0 || z.sign() <= 0 || z > k || n == -1) {
        q.exactly = certainty::never;
    } else if (one_value || k == one) {
        q.exactly = z == k ? certainty::always : certainty::never;
    } else {
        q.exactly = certainty::computed;
    }

    if (k.sign() <= 0 || z > k) {
        q.at_least = certainty::never;
    } else if (z <= one || one_value) {
        q.at_least = certainty::always;
    } else if (k > q.values * (z - one)) {
        // With 365 values and z = 2, 366 draws exceed 365 * 1 and are certain; 365 are still
        // computed.
        q.at_least = certainty::always;  // pigeonhole
    } else {
        q.at_least = certainty::computed;
    }

    if (k.sign() > 0) q.draws = k;
    if (z.sign() > 0) q.run = z;
    return q;
}

}  // namespace frequenza
