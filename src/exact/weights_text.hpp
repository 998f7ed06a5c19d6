// The weights of frequenza-esatta --pesi, read from a file's text as it
// comes, in pieces of any size: one weight a line, or a comma-separated line
// whose last field is the weight (a table of births by day, "MM-DD,births",
// reads as it is); blanks around a field, and a line end of CR LF, allowed;
// lines that are blank or whose first non-blank byte is # skipped. A weight
// is a non-negative whole or decimal number: digits with at most one point
// and a digit on some side of it, with an optional sign ("80185", "12.5",
// ".5", "+3", "-0"); no exponent. The first line that is not such a weight,
// is negative or is longer than max_line_bytes stops the reading, and says
// which line and why; so does a text without a weight above 0.
//
// The weights are kept exactly: each as its digits, all of them scaled by
// one power of ten to whole numbers at the end, so that 0.1 and 0.2 are
// the weights 1 and 2. A line is held only until its end, so a text of any
// length takes memory for its distinct weights and one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "exact/weighted_values.hpp"

namespace frequenza {

inline constexpr std::size_t max_line_bytes = 4096;

// Why the reading stopped.
enum class weights_fault { none, not_a_weight, negative, too_long, no_positive_weight };

struct weights_problem {
    weights_fault fault = weights_fault::none;
    std::uint64_t line = 0;  // from 1; 0 for no_positive_weight
    std::string field;       // the field that is no weight, or is negative
};

class weights_reader {
  public:
    // Takes the next size bytes of the text; false once a line is refused
    // (what follows then changes nothing).
    bool take(const char* data, std::size_t size);

    // Ends the text: the values of its weights, or false and problem() set.
    bool finish(weighted_values& values);

    const weights_problem& problem() const { return problem_; }

  private:
    // Reads one whole line (without its line end); false where it is refused.
    bool take_line(const std::string& line);

    std::string line_;  // the line begun, up to max_line_bytes + 1 bytes
    std::uint64_t line_number_ = 0;
    // Sorts the whole weights read since the last time into wholes_.
    void gather_wholes();

    // The weights read, each distinct one with how many lines gave it:
    // those that fit 64 bits without a point sorted, taken in batches
    // (those read since the last batch in pending_); the others as their
    // digits without leading zeros, then a point and the decimals without
    // trailing zeros where there are any.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> wholes_;
    std::vector<std::uint64_t> pending_;
    std::unordered_map<std::string, std::uint64_t> counts_;
    weights_problem problem_;
};

}  // namespace frequenza
