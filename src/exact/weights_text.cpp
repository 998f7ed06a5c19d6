/*
 * Turns text arriving in pieces into weighted_values. take() cuts it into lines, carrying an
 * unfinished one in line_; take_line() puts each weight in one of two stores, short wholes by
 * value and the rest as digit strings; finish() brings both to one scale and hands them to
 * from_weights(). The first fault stays in problem_ and ends the reading. The stores are not
 * emptied at the end, so a reader serves one text.
 */
#include "exact/weights_text.hpp"

#include <algorithm>

namespace frequenza {

namespace {

// The whole weights held before they are sorted into the others.
constexpr std::size_t pending_batch = std::size_t{1} << 20;

// The blanks around a field: space, tab, CR, vertical tab, form feed.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What a field holds: no number, or a number's sign and its normal form
// (empty for 0).
struct reading {
    bool number = false;
    bool negative = false;
    std::string normal;
};

// Reads field as a weight (the head of the header).
reading read_weight(const std::string& field) {
    reading r;
    std::size_t at = 0;
    if (at < field.size() && (field[at] == '+' || field[at] == '-')) r.negative = field[at++] == '-';
    std::string whole, fraction;
    bool point = false;
    for (; at < field.size(); ++at) {
        const char c = field[at];
        // A second point falls through to the digit test and is refused there.
        if (c == '.' && !point) {
            point = true;
        } else if (!is_digit(c)) {
            return {};
        } else if (point) {
            fraction += c;
        } else if (!whole.empty() || c != '0') {
            whole += c;
        } else {
            r.number = true;  // a leading zero: a digit all the same
        }
    }
    // Decided before the trailing zeros go, so that ".0" is still a number while "." is not.
    r.number = r.number || !whole.empty() || !fraction.empty();
    if (!r.number) return {};
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // Equal weights must give equal strings, as these are the keys of counts_: "007.50" and "7.5"
    // both give "7.5", "0.5" gives ".5".
    r.normal = fraction.empty() ? whole : whole + "." + fraction;
    return r;
}

}  // namespace

bool weights_reader::take(const char* data, std::size_t size) {
    if (problem_.fault != weights_fault::none) return false;
    const char* end = data + size;
    while (data != end) {
        const char* newline = std::find(data, end, '\n');
        // line_ holds at most max_line_bytes here, so this is at least 1; the one byte over the
        // limit is enough to show a line too long.
        const std::size_t room = max_line_bytes + 1 - line_.size();
        line_.append(data, std::min(static_cast<std::size_t>(newline - data), room));
        if (line_.size() > max_line_bytes) {
            // take_line() has not counted this line yet, hence the 1 added.
            problem_ = {weights_fault::too_long, line_number_ + 1, ""};
            return false;
        }
        if (newline == end) break;
        if (!take_line(line_)) return false;
        line_.clear();
        data = newline + 1;
    }
    return true;
}

bool weights_reader::take_line(const std::string& line) {
    // Counted before any skipping, so that reported numbers match the lines of the text.
    ++line_number_;
    const auto first = std::find_if_not(line.begin(), line.end(), is_blank);
    if (first == line.end() || *first == '#') return true;
    const std::size_t comma = line.rfind(',');
    std::size_t from = comma == std::string::npos ? 0 : comma + 1;
    std::size_t to = line.size();
    while (from < to && is_blank(line[from])) ++from;
    while (to > from && is_blank(line[to - 1])) --to;
    const std::string field = line.substr(from, to - from);
    const reading r = read_weight(field);
    if (!r.number) {
        problem_ = {weights_fault::not_a_weight, line_number_, field};
        return false;
    }
    // Tested before the sign, so that "-0" passes as a zero.
    if (r.normal.empty()) return true;  // 0: never drawn
    if (r.negative) {
        problem_ = {weights_fault::negative, line_number_, field};
        return false;
    }
    // Any 19 digits stay below 2^64, while 20 may not; a weight's normal form alone picks its
    // store, so no weight lands in both.
    if (r.normal.size() <= 19 && r.normal.find('.') == std::string::npos) {
        pending_.push_back(std::stoull(r.normal));
        if (pending_.size() >= pending_batch) gather_wholes();
    } else {
        ++counts_[r.normal];
    }
    return true;
}

// Turns pending_ into sorted runs and merges them with wholes_, which stays strictly rising: 5, 3,
// 5 become (3,1), (5,2), and with (2,1), (5,4) give (2,1), (3,1), (5,6).
void weights_reader::gather_wholes() {
    std::sort(pending_.begin(), pending_.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> batch;
    for (const std::uint64_t w : pending_) {
        if (!batch.empty() && batch.back().first == w) {
            ++batch.back().second;
        } else {
            batch.emplace_back(w, 1);
        }
    }
    pending_.clear();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    merged.reserve(wholes_.size() + batch.size());
    auto a = wholes_.begin();
    auto b = batch.begin();
    while (a != wholes_.end() || b != batch.end()) {
        if (b == batch.end() || (a != wholes_.end() && a->first < b->first)) {
            merged.push_back(*a++);
        } else if (a == wholes_.end() || b->first < a->first) {
            merged.push_back(*b++);
        } else {
            merged.emplace_back(a->first, a->second + b->second);
            ++a;
            ++b;
        }
    }
    wholes_ = std::move(merged);
}

bool weights_reader::finish(weighted_values& values) {
    // A last line may lack its line end; a refusal shows in problem_, tested below.
    if (problem_.fault == weights_fault::none && !line_.empty()) take_line(line_);
    line_.clear();
    // Must come before the test for emptiness, as weights may still wait in pending_.
    gather_wholes();
    if (problem_.fault == weights_fault::none && counts_.empty() && wholes_.empty()) {
        problem_ = {weights_fault::no_positive_weight, 0, ""};
    }
    if (problem_.fault != weights_fault::none) return false;
    // Every weight times 10^decimals, the most decimals of any.
    std::size_t decimals = 0;
    for (const auto& [normal, count] : counts_) {
        const std::size_t point = normal.find('.');
        if (point != std::string::npos) decimals = std::max(decimals, normal.size() - point - 1);
    }
    // Sized in full at once: weights keeps pointers into it, which growth would break.
    std::vector<fmpz> integers(counts_.size() + wholes_.size());
    std::vector<const fmpz*> weights;
    std::vector<std::uint64_t> counts;
    std::size_t i = 0;
    fmpz_t scale;
    fmpz_init_set_ui(scale, 10);
    fmpz_pow_ui(scale, scale, decimals);
    for (const auto& [whole, count] : wholes_) {
        fmpz_init_set_ui(&integers[i], whole);
        fmpz_mul(&integers[i], &integers[i], scale);
        weights.push_back(&integers[i]);
        counts.push_back(count);
        ++i;
    }
    fmpz_clear(scale);
    for (const auto& [normal, count] : counts_) {
        const std::size_t point = normal.find('.');
        std::string digits = normal;
        std::size_t own = 0;
        if (point != std::string::npos) {
            digits.erase(point, 1);
            own = normal.size() - point - 1;
        }
        // With 3 decimals in all, "12.5" has digits "125" and own 1, so two zeros make it 12500.
        digits.append(decimals - own, '0');
        fmpz_init(&integers[i]);
        fmpz_set_str(&integers[i], digits.c_str(), 10);
        weights.push_back(&integers[i]);
        counts.push_back(count);
        ++i;
    }
    // from_weights() makes its own copies, so the integers can be cleared afterwards; it also
    // divides out what the scaling left in common.
    values = weighted_values::from_weights(weights, counts);
    for (fmpz& x : integers) fmpz_clear(&x);
    return true;
}

}  // namespace frequenza
