/*
 * Asks for the number of trials and for N, K and Z, has a runner count the trials that hit, and
 * writes hits, trials and their quotient. The overload that takes machine limits wraps them in a
 * runner and hands over to the other, which does the work. The order there matters: the draw
 * buffer is sized by the K just read, its last slot is filled and the random state seeded before
 * the runner gets them, and the paths after a successful allocation release the buffer.
 */
#include "dialogue/dialogue.hpp"

#include <cstddef>
#include <cstring>
#include <new>

#include "dialogue/prompts.hpp"
#include "trial/random.hpp"
#include "trial/trial.hpp"

namespace frequenza {

namespace {

constexpr std::int32_t default_trial_count = 10'000'000;

constexpr char banner_purpose[] = "Programma per il calcolo della frequenza per cui\n";
constexpr char banner_setting[] = "in un insieme di N elementi, estraendone K con rimessa,\n";
constexpr char banner_event_and_credits[] =
    "se ne ottengano esattamente Z uguali.\n"
    "\n\n"
    "frequenza " FREQUENZA_VERSION
    ": stima per simulazione, con un generatore pseudo-casuale proprio\n"
    "inizializzato dall'orologio di sistema.\n"
    "\n\n";

}  // namespace

clock_source stopped_clock(const std::int64_t* seconds) {
    return {[](const void* context) { return *static_cast<const std::int64_t*>(context); }, seconds};
}

std::int32_t* allocate_draw_buffer(std::int32_t k) {
    if (k < 0) return nullptr;
    // Widened before the 1 is added: K = 2147483647 gives 2147483648 slots, where a 32-bit sum
    // would overflow. K = 0 still gets one slot.
    const std::size_t slots = static_cast<std::size_t>(k) + 1;
    if (slots > PTRDIFF_MAX / sizeof(std::int32_t)) return nullptr;
    return new (std::nothrow) std::int32_t[slots];
}

int run_dialogue(console_input& in, console_output& out, byte_sink error, clock_source clock,
                 const machine_limits& limits) {
    // The runner is built on a pointer to this copy, which lives until the nested call returns.
    machine_limits own_limits = limits;
    return run_dialogue(in, out, error, clock, local_trial_runner(&own_limits));
}

int run_dialogue(console_input& in, console_output& out, byte_sink error, clock_source clock,
                 trial_runner runner) {
    std::int32_t trial_count = default_trial_count;
    std::int32_t hit_count = 0;
    std::int32_t n = 0;
    std::int32_t k = 0;
    std::int32_t z = 0;

    write_text(out, banner_purpose);
    write_text(out, banner_setting);
    write_text(out, banner_event_and_credits);
    write_text(out, "Digitare il numero di prove: ");
    read_number_or_zero(in, trial_count);
    ask_n_k_z(in, out, n, k, z);

    std::int32_t* draw_buffer = allocate_draw_buffer(k);
    if (draw_buffer == nullptr) {
        error.write(error.context, allocation_failure_message, std::strlen(allocation_failure_message));
        return exit_allocation_failed;
    }
    // Slot k is the extra one: with K = 5 the buffer has slots 0 to 5, and 5 holds the sentinel.
    draw_buffer[k] = sentinel_for(n);
    std::uint64_t random_state = random_state_unseeded;
    seed_random(random_state, seed_from_clock(clock.seconds(clock.context)));
    hit_count = runner.count(runner.context, random_state, n, k, z, trial_count, draw_buffer);
    // The sign tells a status from a count: -3 hits means exit status 3.
    if (hit_count < 0) {  // given up by the runner, which has said why
        delete[] draw_buffer;
        flush_output(out);
        return -hit_count;
    }

    // Converted before dividing, as 2500000 / 10000000 in integers would be 0, not 0.25.
    const double frequency = static_cast<double>(hit_count) / static_cast<double>(trial_count);
    write_question(out, "La frequenza", n, k, z);
    write_int(out, hit_count);
    write_text(out, " / ");
    write_int(out, trial_count);
    write_text(out, " = ");
    // No trials leave 0/0 without a value; it is written as 0, like 0 hits.
    write_double(out, trial_count == 0 ? 0.0 : frequency);
    end_line(out);

    read_closing_entry(in, out);
    delete[] draw_buffer;
    flush_output(out);
    // A result that could not be written is not a success, though nothing says so.
    return out.failed ? exit_output_failed : exit_completed;
}

}  // namespace frequenza
