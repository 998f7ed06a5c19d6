/*
 * Writes journals into memory, cuts or changes their bytes, and checks what read_journal makes of
 * them. Each appended record becomes one line that ends in a checksum and a newline; reading
 * passes records to a callback and returns the problem found and the number of whole bytes. After
 * a valid start, a last line without its newline is a tear and no problem, while a whole line that
 * fails its checksum or comes out of order is damage. The order is a run, a layout, then chunks of
 * trials or pieces, and finished closes it.
 */
#include "cluster/run_journal.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "journal_memory.hpp"
#include "trial/random.hpp"

namespace frequenza {
namespace {

// Collects the records that read_journal hands out. The lambda captures nothing and reaches the
// vector through the context pointer; its true lets the reading go on. Pass a reading to see the
// problem and byte counts as well, since the returned vector alone does not tell a refused journal
// from a short one.
std::vector<journal_record> records_of(memory_journal& journal, journal_reading* reading = nullptr) {
    std::vector<journal_record> records;
    const journal_reading read = read_journal(
        journal.file(),
        [](void* context, const journal_record& record) {
            static_cast<std::vector<journal_record>*>(context)->push_back(record);
            return true;
        },
        &records);
    if (reading != nullptr) *reading = read;
    return records;
}

journal_record sample_piece(std::int32_t unit) {
    piece_count counts{};
    // Sixteen different values at the top of the range: a count cut below 64 bits, or two counts
    // swapped, would not read back equal.
    for (int w = 0; w < 16; ++w) counts.counts[w] = UINT64_MAX - static_cast<std::uint64_t>(w);
    counts.counted = 1;
    counts.miss = 1;
    return piece_record(unit, counts);
}

TEST(clock_second_of, gives_the_second_that_seeds_a_state) {
    // The seconds 0, -5 and 4102444800 lie outside 1 to 2^31-1, so each of them seeds with -1.
    for (const std::int64_t second : {std::int64_t{1}, std::int64_t{1'765'000'000}, std::int64_t{INT32_MAX},
                                      std::int64_t{0}, std::int64_t{-5}, std::int64_t{4'102'444'800}}) {
        std::uint64_t state = 0;
        seed_random(state, seed_from_clock(second));
        const std::int64_t again = clock_second_of(state);
        std::uint64_t replayed = 0;
        seed_random(replayed, seed_from_clock(again));
        // States are compared, not seconds, because several seconds share the seed -1 and the
        // original one cannot be told from the state.
        EXPECT_EQ(replayed, state) << second;
    }
    // Seeding leaves the high half zero, so no second leads to this state and the answer is -1.
    EXPECT_EQ(clock_second_of(0x0123456789abcdefu), -1);
}

TEST(run_journal, reads_back_what_was_appended) {
    memory_journal journal;
    journal_record run = sample_run(1'000'000);
    // Second and state have to agree: a clock at 0 gives the seed -1, whose state is 0xffffffff. A
    // run whose state no clock second gives is refused as damaged in a later test.
    run.started.second = 0;
    run.started.state = 0xffffffffu;  // seeded by a clock outside 1 .. 2^31-1
    run.started.n = INT32_MIN;
    for (const journal_record& record :
         {run, layout_record(0), trials_record({0, 500}, 17), trials_record({500, 1}, 1)}) {
        ASSERT_TRUE(append_journal_record(journal.file(), record));
    }
    // The word and its space take 22 characters, so the search starts at the version and stops at
    // the space behind it.
    EXPECT_EQ(journal.bytes.substr(0, journal.bytes.find(' ', 22)), "frequenza-mpi-journal " FREQUENZA_VERSION);
    journal_reading reading;
    const auto records = records_of(journal, &reading);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(reading.problem, journal_problem::none);
    // Equal sizes mean that no byte was left over as a tear.
    EXPECT_EQ(reading.whole_bytes, journal.bytes.size());
    EXPECT_TRUE(reading.has_run);
    EXPECT_FALSE(reading.finished);
    EXPECT_EQ(reading.pieces, 0);
    EXPECT_EQ(records[0].started.second, 0);
    EXPECT_EQ(records[0].started.state, 0xffffffffu);
    EXPECT_EQ(records[0].started.n, INT32_MIN);
    EXPECT_EQ(records[0].started.trial_count, 1'000'000);
    EXPECT_EQ(records[2].range.first, 0);
    EXPECT_EQ(records[2].range.count, 500);
    EXPECT_EQ(records[2].hits, 17);

    memory_journal pieces;
    // A layout of 4 goes with pieces, where the journal above used a layout of 0 for chunks of
    // trials. For a piece, range.first carries the unit, here 11.
    for (const journal_record& record : {sample_run(3), layout_record(4), sample_piece(11), finished_record()}) {
        ASSERT_TRUE(append_journal_record(pieces.file(), record));
    }
    const auto piece_records = records_of(pieces, &reading);
    ASSERT_EQ(piece_records.size(), 4u);
    EXPECT_TRUE(reading.finished);
    EXPECT_EQ(piece_records[2].range.first, 11);
    EXPECT_EQ(piece_records[2].counts.counts[0], UINT64_MAX);
    EXPECT_EQ(piece_records[2].counts.counts[15], UINT64_MAX - 15);
    EXPECT_EQ(piece_records[2].counts.miss, 1u);
}

// A journal of a run and two chunks, its bytes, and where its last line starts.
memory_journal three_lines() {
    memory_journal journal;
    for (const journal_record& record : {sample_run(1000), layout_record(0), trials_record({0, 10}, 3)}) {
        append_journal_record(journal.file(), record);
    }
    return journal;
}

// Cuts the last line at each of its bytes, then changes each of its bytes in turn. The same line
// is forgiven when its newline is absent and refused when the newline is there, whatever else is
// wrong with it.
TEST(run_journal, only_what_follows_the_last_newline_is_a_tear) {
    const memory_journal whole = three_lines();
    // Starting at size - 2 skips the final newline, so rfind lands on the one before the last
    // line.
    const std::size_t last = whole.bytes.rfind('\n', whole.bytes.size() - 2) + 1;
    // The first cut leaves nothing of the last line and the final one takes off just its newline;
    // even then the record does not count.
    for (std::size_t cut = last; cut < whole.bytes.size(); ++cut) {
        memory_journal torn{whole.bytes.substr(0, cut)};
        journal_reading reading;
        EXPECT_EQ(records_of(torn, &reading).size(), 2u) << "cut at " << cut;
        EXPECT_EQ(reading.problem, journal_problem::none);
        // whole_bytes stops after the last newline, while bytes covers the tear too.
        EXPECT_EQ(reading.whole_bytes, last);
        EXPECT_EQ(reading.bytes, cut);
        memory_journal garbage{torn.bytes + "trials 12 \x01\x02 garbage"};
        EXPECT_EQ(records_of(garbage, &reading).size(), 2u) << "garbage after a cut at " << cut;
        EXPECT_EQ(reading.problem, journal_problem::none);
    }
    // The bound leaves the newline itself alone, since changing it would turn the line into a
    // tear.
    for (std::size_t at = last; at + 1 < whole.bytes.size(); ++at) {
        memory_journal corrupted = whole;
        // A 7 becomes an 8 so that the byte differs from what it was in every round.
        corrupted.bytes[at] = corrupted.bytes[at] == '7' ? '8' : '7';
        journal_reading reading;
        records_of(corrupted, &reading);
        EXPECT_EQ(reading.problem, journal_problem::damaged) << "a whole line changed at " << at;
    }
}

// What a mistyped name may point at: never taken for a journal; and what a
// journal's first write cut short leaves: a journal with no record yet.
TEST(run_journal, refuses_files_that_are_no_journal_and_takes_a_torn_first_line) {
    std::mt19937 random(2026);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xff);
    std::string noise_without_newlines = noise;
    for (char& c : noise_without_newlines) c = c == '\n' ? ' ' : c;
    const std::string run_line = three_lines().bytes.substr(0, three_lines().bytes.find('\n') + 1);
    // The bytes contain zeros, so the table below passes a length; sizeof less 1 leaves out the
    // terminator that the literal adds.
    const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
    struct file_case {
        const char* what;
        std::string bytes;
        journal_problem problem;
    };
    // What the first line looks like decides the outcome. Without a run's word it is no journal;
    // with a whole run's line, a bad checksum or a foreign line after it is damage. An unfinished
    // first line is accepted as a tear if it is the beginning of a run's line, so
    // "frequenza-mpi-jou" passes but "frequenza-mpi-journal hello" does not.
    const file_case cases[] = {
        {"two lines of text", "Lista della spesa\npane, latte\n", journal_problem::not_a_journal},
        {"words without a newline", "una parola e poi un'altra", journal_problem::not_a_journal},
        {"a table", "n,k,z,trials\n365,23,2,1000\n6,6,2,1000\n", journal_problem::not_a_journal},
        {"4 KB of random bytes", noise, journal_problem::not_a_journal},
        {"4 KB of random bytes without a newline", noise_without_newlines, journal_problem::not_a_journal},
        {"a picture", std::string(png, sizeof png - 1), journal_problem::not_a_journal},
        {"three empty lines", "\n\n\n", journal_problem::not_a_journal},
        {"a run's word, then words", "frequenza-mpi-journal hello", journal_problem::not_a_journal},
        {"a run's line, then a line of text", run_line + "pane, latte\n", journal_problem::damaged},
        {"a run's line whose checksum is wrong", run_line.substr(0, run_line.size() - 2) + "0\n",
         journal_problem::damaged},
        {"empty", "", journal_problem::none},
        {"the run's word cut short", "frequenza-mpi-jou", journal_problem::none},
        {"the run's line cut short", run_line.substr(0, run_line.size() - 5), journal_problem::none},
    };
    for (const auto& c : cases) {
        memory_journal journal{c.bytes};
        journal_reading reading;
        const auto records = records_of(journal, &reading);
        EXPECT_EQ(reading.problem, c.problem) << c.what;
        if (c.problem == journal_problem::none) {
            EXPECT_TRUE(records.empty()) << c.what;
            EXPECT_FALSE(reading.has_run) << c.what;
            EXPECT_EQ(reading.whole_bytes, 0u) << c.what << ": all of it a tear";
        }
    }
}

TEST(run_journal, refuses_what_is_not_a_tear) {
    const memory_journal whole = three_lines();
    const std::string header = whole.bytes.substr(0, whole.bytes.find('\n') + 1);
    // Writes one record to a journal of its own and returns the line. Its checksum is right, so a
    // case built from it is refused for what the record says or where it stands.
    auto line_of = [](journal_record record) {
        memory_journal one;
        append_journal_record(one.file(), record);
        return one.bytes;
    };
    std::string other_version = header;
    other_version.replace(other_version.find(FREQUENZA_VERSION), std::strlen(FREQUENZA_VERSION), "0.1");
    // The last 10 characters are a space, 8 hex digits and the newline. They are cut off and the
    // checksum is computed again over the new text, otherwise the reader would report damage
    // before it could report another version.
    const std::string text = other_version.substr(0, other_version.size() - 10);
    char sum[16];
    std::snprintf(sum, sizeof sum, " %08x\n", crc32_of(text.data(), text.size()));
    other_version = text + sum;
    std::string middle_changed = whole.bytes;
    // This byte is in the second line, so a whole line still follows the changed one.
    middle_changed[header.size() + 2] = 'X';
    journal_record unseeded = sample_run(1000);
    unseeded.started.state = 0x0123456789abcdefu;  // no clock second seeds it
    unseeded.started.second = -1;
    struct bad_case {
        const char* what;
        std::string bytes;
        journal_problem problem;
    };
    // Limits come from the run of 1000 trials: a chunk of 11 from 990 would end at 1001, and 3
    // hits do not fit in 2 trials. Appended lines follow a layout of 0 and the chunk of trials 0
    // to 9.
    const bad_case cases[] = {
        {"a line changed before a whole one", middle_changed, journal_problem::damaged},
        {"another version", other_version, journal_problem::other_version},
        {"a chunk before the run", line_of(trials_record({0, 1}, 0)) + header, journal_problem::damaged},
        {"two runs", header + header, journal_problem::damaged},
        {"a state no clock gives", line_of(unseeded), journal_problem::damaged},
        {"two layouts", whole.bytes + line_of(layout_record(0)), journal_problem::damaged},
        {"pieces under a layout of trials", whole.bytes + line_of(sample_piece(0)), journal_problem::damaged},
        {"a chunk past the trials", whole.bytes + line_of(trials_record({990, 11}, 0)), journal_problem::damaged},
        {"more hits than trials", whole.bytes + line_of(trials_record({20, 2}, 3)), journal_problem::damaged},
        {"a record after finished", whole.bytes + line_of(finished_record()) + line_of(trials_record({10, 1}, 0)),
         journal_problem::damaged},
    };
    for (const auto& c : cases) {
        memory_journal journal{c.bytes};
        journal_reading reading;
        records_of(journal, &reading);
        EXPECT_EQ(reading.problem, c.problem) << c.what;
    }
    // The bytes are a good journal; with the second field true the outcome must still be
    // unreadable, not none.
    memory_journal unreadable{whole.bytes, true};
    EXPECT_EQ(read_journal(unreadable.file(), nullptr, nullptr).problem, journal_problem::unreadable);
    memory_journal empty;
    const journal_reading nothing = read_journal(empty.file(), nullptr, nullptr);
    EXPECT_EQ(nothing.problem, journal_problem::none);
    EXPECT_FALSE(nothing.has_run);
}

}  // namespace
}  // namespace frequenza
