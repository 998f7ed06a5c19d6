#include "exact/exact_threads.hpp"

#include <acb_dft.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "exact/exact_methods.hpp"
#include "exact/split_dft.hpp"
#include "exact/weighted_methods.hpp"

namespace frequenza {
namespace {

// Sets the processors for a scope, and 1 again after it.
struct processors_for_scope {
    explicit processors_for_scope(unsigned processors) { set_exact_processors(processors); }
    ~processors_for_scope() { set_exact_processors(1); }
};

TEST(exact_threads, runs_each_job_once_over_the_processors) {
    const processors_for_scope four(4);
    std::vector<std::atomic<int>> runs(1000);
    std::atomic<int> nested_threads_differ{0};
    for_each_split(runs.size(), [&](std::size_t i) {
        ++runs[i];
        const std::thread::id outer = std::this_thread::get_id();
        for_each_split(3, [&](std::size_t) {  // a split inside a job: in that job's thread
            if (std::this_thread::get_id() != outer) ++nested_threads_differ;
        });
    });
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r, 1);
    EXPECT_EQ(nested_threads_differ, 0);
    for_each_split(0, [](std::size_t) { FAIL() << "no job to run"; });
}

TEST(exact_threads, throws_a_jobs_exception_again_once_all_have_ended) {
    const processors_for_scope four(4);
    std::atomic<int> running{0};
    EXPECT_THROW(for_each_split(100,
                                [&](std::size_t i) {
                                    ++running;
                                    if (i == 37) throw std::bad_alloc();
                                    --running;
                                }),
                 std::bad_alloc);
    EXPECT_EQ(running, 1) << "every other job ended before the throw";
}

// The balls of a calculation split over processors are those of one
// processor, bit for bit: the transform of 2^16 points, the contour's
// transform (7 values near their pigeonhole: many terms, no bound near the
// peak) and its points near the peak (2^64 values).
TEST(exact_threads, gives_the_same_balls_whatever_the_processors) {
    const std::uint64_t n = std::uint64_t{1} << 16;
    acb_ptr in = _acb_vec_init(static_cast<slong>(n));
    for (std::uint64_t j = 0; j < n; ++j) {
        arb_set_ui(acb_realref(in + j), (j * 7919) % 1013);
        arb_set_ui(acb_imagref(in + j), (j * 104729) % 997);
    }
    acb_ptr one = _acb_vec_init(static_cast<slong>(n));
    acb_ptr many = _acb_vec_init(static_cast<slong>(n));
    split_dft(one, in, n, 128);
    {
        const processors_for_scope eight(8);
        split_dft(many, in, n, 128);
    }
    for (std::uint64_t j = 0; j < n; ++j) ASSERT_TRUE(acb_equal(one + j, many + j)) << j;
    // against Arb's own transform: the same values
    acb_dft(many, in, static_cast<slong>(n), 128);
    for (std::uint64_t j = 0; j < n; j += 997) EXPECT_TRUE(acb_overlaps(one + j, many + j)) << j;
    _acb_vec_clear(in, static_cast<slong>(n));
    _acb_vec_clear(one, static_cast<slong>(n));
    _acb_vec_clear(many, static_cast<slong>(n));

    struct contour_case {
        whole_number n, k, z;
    };
    const contour_case cases[] = {{7, 21473253, 3067834}, {power_of_two(64), whole_number(10000000000000), 3}};
    for (const contour_case& c : cases) {
        const occupancy_question q = occupancy_question_for(c.n, c.k, c.z);
        real_ball hit1, miss1, hit8, miss8;
        ASSERT_TRUE(enclose_event(hit1.v, miss1.v, exact_method::contour, occupancy_event::at_least, q, 64));
        {
            const processors_for_scope eight(8);
            ASSERT_TRUE(enclose_event(hit8.v, miss8.v, exact_method::contour, occupancy_event::at_least, q, 64));
        }
        EXPECT_TRUE(arb_equal(hit1.v, hit8.v));
        EXPECT_TRUE(arb_equal(miss1.v, miss8.v));
    }

    // The weighted contour's points: values of weights 1 to 5 drawn 8
    // times, and 300 values of weights 1 to 300 drawn 40 times, whose
    // classes are summed as one.
    for (const auto& [classes, k] : {std::pair<std::uint64_t, std::uint64_t>{5, 8}, {300, 40}}) {
        std::vector<fmpz> weights(classes);
        std::vector<const fmpz*> pointers;
        for (std::uint64_t w = 0; w < classes; ++w) {
            fmpz_init_set_ui(&weights[w], w + 1);
            pointers.push_back(&weights[w]);
        }
        const weighted_values v = weighted_values::from_weights(pointers, std::vector<std::uint64_t>(classes, 1));
        for (fmpz& w : weights) fmpz_clear(&w);
        for (const occupancy_event event : {occupancy_event::exactly, occupancy_event::at_least}) {
            const weighted_event e{v, event, 3};
            real_ball hit1, miss1, hit8, miss8;
            ASSERT_TRUE(enclose_weighted(hit1.v, miss1.v, exact_method::contour, e, k, 64));
            {
                const processors_for_scope eight(8);
                ASSERT_TRUE(enclose_weighted(hit8.v, miss8.v, exact_method::contour, e, k, 64));
            }
            EXPECT_TRUE(arb_equal(hit1.v, hit8.v));
            EXPECT_TRUE(arb_equal(miss1.v, miss8.v));
        }
    }
}

}  // namespace
}  // namespace frequenza
