#include "dialogue/weights_file.hpp"

#include <algorithm>
#include <vector>

#include "exact/weights_text.hpp"

namespace frequenza {

namespace {

// The most bytes of a field the message shows.
constexpr std::size_t shown_field = 40;

// What the message says of a field: ": 'text'" where it is short printable
// text, else nothing (random bytes stay off the terminal).
std::string shown(const std::string& field) {
    const bool printable =
        std::all_of(field.begin(), field.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\''; });
    return printable && field.size() <= shown_field ? ": '" + field + "'" : "";
}

// The problem of state for the file at path.
std::string refusal(weights_file_state state, const std::string& path) {
    const std::string file = "il file dei pesi '" + path + "'";
    switch (state) {
        case weights_file_state::missing: return file + " non esiste";
        case weights_file_state::folder: return file + " e' una cartella";
        case weights_file_state::not_a_file: return file + " non e' un file regolare";
        case weights_file_state::denied: return file + " non si puo' leggere: permesso negato";
        default: return file + " non si puo' leggere";
    }
}

// The problem the reading found, for the file at path.
std::string fault(const weights_problem& problem, const std::string& path) {
    const std::string line = "'" + path + "', riga " + std::to_string(problem.line) + ": ";
    switch (problem.fault) {
        case weights_fault::not_a_weight: return line + "non e' un peso" + shown(problem.field);
        case weights_fault::negative: return line + "peso negativo" + shown(problem.field);
        case weights_fault::too_long: return line + "oltre " + std::to_string(max_line_bytes) + " byte";
        default: return "'" + path + "': nessun peso sopra 0";
    }
}

}  // namespace

bool read_weights_file(const weights_files& files, const char* path, weighted_values& values, std::string& problem) {
    byte_source source{};
    const weights_file_state state = files.open(files.context, path, source);
    if (state != weights_file_state::opened) {
        problem = refusal(state, path);
        return false;
    }
    weights_reader reader;
    std::vector<char> buffer(std::size_t{1} << 16);
    for (;;) {
        const std::size_t got = source.read(source.context, buffer.data(), buffer.size());
        if (got == 0 || !reader.take(buffer.data(), got)) break;
    }
    const bool read_whole = files.close(files.context);
    if (reader.problem().fault == weights_fault::none && !read_whole) {
        problem = refusal(weights_file_state::unreadable, path);
        return false;
    }
    if (!reader.finish(values)) {
        problem = fault(reader.problem(), path);
        return false;
    }
    return true;
}

}  // namespace frequenza
