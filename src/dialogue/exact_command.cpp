#include "dialogue/exact_command.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dialogue/curve_picture.hpp"
#include "dialogue/exact_dialogue.hpp"
#include "exact/exact_probability.hpp"
#include "exact/least_draws.hpp"
#include "exact/weighted_probability.hpp"

namespace frequenza {

namespace {

constexpr char usage[] =
    "Uso: frequenza-esatta [N K Z]\n"
    "     frequenza-esatta --minimo [N Z P]\n"
    "     frequenza-esatta --curva N Z K1 K2 [PASSO] [--grafico FILE.svg]\n"
    "     frequenza-esatta --pesi FILE K Z\n"
    "     frequenza-esatta --pesi FILE --minimo Z P\n"
    "     frequenza-esatta --pesi FILE --curva Z K1 K2 [PASSO] [--grafico FILE.svg]\n"
    "\n"
    "Calcola la probabilita' esatta che, estraendo K valori con rimessa da un\n"
    "insieme di N, un valore esca esattamente Z volte (l'evento che frequenza\n"
    "stima per simulazione) e che un valore esca almeno Z volte.\n"
    "\n"
    "Senza argomenti chiede N, K e Z come frequenza. Con tre argomenti scrive le\n"
    "due probabilita' su una riga: 17 cifre significative dimostrate, \"1-c\" per\n"
    "una probabilita' oltre 0.99 (c il complemento), \"[a,b]\" se si danno limiti.\n"
    "I numeri si leggono come in frequenza: decimali, ottali (0...) o esadecimali\n"
    "(0x...), modulo 2^32.\n"
    "\n"
    "--minimo N Z P: il minimo K per cui un valore esce almeno Z volte con\n"
    "probabilita' almeno P (un decimale, 0 < P <= 1, anche con esponente: 1e-6).\n"
    "Scrive K e le probabilita' con K-1 e con K estrazioni, o \"-\" e la\n"
    "probabilita' con 2147483647 se nessun K fino a 2147483647 basta; \"?\" prima\n"
    "di K se la probabilita' con K non si distingue da P (K non dimostrato).\n"
    "Senza numeri chiede N, Z e P.\n"
    "\n"
    "--curva N Z K1 K2 [PASSO]: una riga per ogni K da K1 a K2, di PASSO in PASSO\n"
    "(1 se manca): K e le due probabilita', separati da tabulazioni. Con\n"
    "--grafico FILE.svg disegna anche le due curve nel file.\n"
    "\n"
    "--pesi FILE: i valori hanno probabilita' diverse, i pesi letti da FILE al\n"
    "posto degli N valori uguali (e di N): un peso per riga, o l'ultimo campo di\n"
    "una riga separata da virgole (\"MM-GG,nascite\" si legge cosi' com'e');\n"
    "righe vuote o che iniziano con # saltate. Un peso e' un numero intero o\n"
    "decimale non negativo (80185, 12.5); un valore di peso 0 non esce mai. La\n"
    "probabilita' di un valore e' il suo peso diviso per la somma dei pesi.\n"
    "\n"
    "  --help     questo testo\n"
    "  --version  la versione\n";

constexpr char version[] = "frequenza-esatta " FREQUENZA_VERSION "\n";

// Reads one whole argument as a number by the console's rules; false when
// it is empty or malformed or anything but blanks follows the number.
bool parse_argument(const char* text, std::int32_t& value) {
    struct text_source {
        const char* text;
        std::size_t left;
        static std::size_t read(void* context, char* data, std::size_t capacity) {
            auto* self = static_cast<text_source*>(context);
            const std::size_t size = self->left < capacity ? self->left : capacity;
            std::memcpy(data, self->text, size);
            self->text += size;
            self->left -= size;
            return size;
        }
    } source{text, std::strlen(text)};
    console_input in = make_console_input({text_source::read, &source}, nullptr);
    read_number_if_valid(in, value);  // blanks first, as at the prompts
    if (in.input_failed) return false;
    char rest = '\0';
    read_char(in, rest);  // stores nothing at the end of the argument
    return rest == '\0';
}

// The command line sorted: the mode's flag, the picture's file, the
// weights' file, the rest.
struct command_line {
    bool least = false;  // --minimo
    bool curve = false;  // --curva
    const char* picture = nullptr;
    const char* weights = nullptr;  // --pesi
    std::vector<const char*> values;
};

// The values drawn from: N equal ones, or the weights of a file (the
// command's values then begin after N).
struct draw_values {
    std::int32_t n = 0;
    bool weighted = false;
    weighted_values weights;

    exact_result probabilities(std::int32_t k, std::int32_t z) const {
        return weighted ? weighted_probabilities(weights, k, z) : exact_probabilities(n, k, z);
    }
    least_draws_answer least(std::int32_t z, const decimal_probability& p) const {
        return weighted ? least_draws(weighted_draws{weights, z}.question(), p) : least_draws(n, z, p);
    }
    // The picture's name for them: "N = 365", as for N equal values where
    // the weights are equal, else "366 valori con pesi".
    std::string picture_name() const {
        if (!weighted) return "N = " + std::to_string(n);
        const std::string count = std::to_string(weights.values());
        return weights.equal() ? "N = " + count : count + " valori con pesi";
    }
};

// Sorts the arguments; the problem with them, or empty.
std::string sort_arguments(std::size_t count, const char* const* arguments, command_line& line) {
    for (std::size_t i = 0; i < count; ++i) {
        const char* a = arguments[i];
        if (std::strcmp(a, "--minimo") == 0 && !line.least) {
            line.least = true;
        } else if (std::strcmp(a, "--curva") == 0 && !line.curve) {
            line.curve = true;
        } else if (std::strcmp(a, "--grafico") == 0 && line.picture == nullptr) {
            if (i + 1 == count) return "--grafico senza il nome del file";
            line.picture = arguments[++i];
        } else if (std::strcmp(a, "--pesi") == 0 && line.weights == nullptr) {
            if (i + 1 == count) return "--pesi senza il nome del file";
            line.weights = arguments[++i];
        } else {
            line.values.push_back(a);
        }
    }
    if (line.least && line.curve) return "--minimo e --curva insieme";
    if (line.picture != nullptr && !line.curve) return "--grafico solo con --curva";
    return "";
}

// Reads count values from first on into numbers; the problem, or empty.
std::string read_numbers(const std::vector<const char*>& values, std::size_t first, std::size_t count,
                         std::int32_t* numbers) {
    for (std::size_t i = 0; i < count; ++i) {
        const char* text = values[first + i];
        if (!parse_argument(text, numbers[i])) return std::string("numero non valido: '") + text + "'";
    }
    return "";
}

// --minimo N Z P: "K P(K-1) P(K)", "? K P(K-1) P(K)" where P(K) could not
// be told from P (K is the least K unless P(K) < P), or "- P(2147483647)".
// N is the values' first (read already); Z and P follow it.
int least_draws_line(const command_line& line, const draw_values& values, console_output& out,
                     console_output& error) {
    const std::size_t first = values.weighted ? 0 : 1;
    std::int32_t z = 0;
    std::string problem = read_numbers(line.values, first, 1, &z);
    decimal_probability p;
    if (problem.empty()) {
        const probability_reading reading = p.read(line.values[first + 1]);
        if (reading != probability_reading::in_range) problem = probability_problem(line.values[first + 1], reading);
    }
    if (!problem.empty()) {
        write_usage_problem(error, problem);
        return exit_usage;
    }
    const least_draws_answer answer = values.least(z, p);
    const std::string text = answer.found ? std::string(answer.proven ? "" : "? ") + std::to_string(answer.draws) +
                                                " " + answer.before.token + " " + answer.at.token
                                          : "- " + answer.at.token;
    write_text(out, text.c_str());
    end_line(out);
    return finish(out);
}

// The message for a picture that cannot be written; exit_output_failed.
int picture_refused(const command_line& line, console_output& error) {
    write_text(error,
               ("frequenza-esatta: il grafico non si puo' scrivere in '" + std::string(line.picture) + "'\n").c_str());
    flush_output(error);
    return exit_output_failed;
}

// --curva N Z K1 K2 [PASSO] [--grafico FILE]: a line a K, and the picture.
int curve_lines(const command_line& line, const draw_values& values, console_output& out, console_output& error,
                const picture_files& files) {
    const std::size_t first = values.weighted ? 0 : 1;
    std::int32_t numbers[4] = {0, 0, 0, 1};
    std::string problem = read_numbers(line.values, first, line.values.size() - first, numbers);
    const std::int32_t z = numbers[0];
    const std::int64_t start = numbers[1];
    const std::int64_t last = numbers[2];
    const std::int64_t step = numbers[3];
    if (problem.empty() && step < 1) problem = "PASSO deve essere almeno 1";
    if (problem.empty() && start > last) problem = "K1 oltre K2";
    if (!problem.empty()) {
        write_usage_problem(error, problem);
        return exit_usage;
    }
    // The picture's target checked before the calculation; its file made
    // once the points are there.
    if (line.picture != nullptr && !files.check(files.context, line.picture)) return picture_refused(line, error);
    curve_sampler points(start, start + (last - start) / step * step);
    for (std::int64_t k = start; k <= last; k += step) {
        const exact_result result = values.probabilities(static_cast<std::int32_t>(k), z);
        write_text(out, (std::to_string(k) + "\t" + result.exactly.token + "\t" + result.at_least.token).c_str());
        end_line(out);
        if (line.picture != nullptr) points.add({k, result.exactly.value, result.at_least.value});
    }
    const int status = finish(out);
    if (line.picture == nullptr) return status;
    byte_sink sink{};
    if (!files.open(files.context, line.picture, sink)) return picture_refused(line, error);
    console_output picture = make_console_output(sink, false);
    write_curve_picture(picture, values.picture_name(), z, points.points());
    flush_output(picture);
    if (!files.close(files.context, !picture.failed) || picture.failed) return picture_refused(line, error);
    return status;
}

// The problem with the number of values, or empty: three after --minimo
// (N Z P) or none, four or five after --curva (N Z K1 K2 [PASSO]), three
// (N K Z) or none; with --pesi, one fewer (no N) and never none.
std::string count_problem(const command_line& line) {
    const std::size_t values = line.values.size() + (line.weights != nullptr ? 1 : 0);
    const bool none = line.values.empty() && line.weights == nullptr;
    if (line.weights != nullptr) {
        if (line.least && values != 3) return "servono due valori dopo --pesi FILE --minimo, Z P";
        if (line.curve && values != 4 && values != 5) {
            return "servono tre o quattro numeri dopo --pesi FILE --curva, Z K1 K2 [PASSO]";
        }
        if (!line.least && !line.curve && values != 3) return "servono due numeri dopo --pesi FILE, K Z";
        return "";
    }
    if (line.least && !none && values != 3) return "servono tre valori dopo --minimo, N Z P, o nessuno";
    if (line.curve && values != 4 && values != 5) return "servono quattro o cinque numeri dopo --curva, N Z K1 K2 [PASSO]";
    if (!line.least && !line.curve && values != 3) return "servono tre numeri, N K Z, o nessuno";
    return "";
}

}  // namespace

int run_exact_command(std::size_t argument_count, const char* const* arguments, console_input& in, console_output& out,
                      console_output& error, const picture_files& files, const weights_files& weights) {
    if (argument_count == 0) return run_exact_dialogue(in, out);
    if (argument_count == 1 && std::strcmp(arguments[0], "--help") == 0) {
        write_text(out, usage);
        return finish(out);
    }
    if (argument_count == 1 && std::strcmp(arguments[0], "--version") == 0) {
        write_text(out, version);
        return finish(out);
    }
    command_line line;
    std::string problem = sort_arguments(argument_count, arguments, line);
    if (problem.empty() && line.least && line.values.empty() && line.weights == nullptr) {
        return run_least_draws_dialogue(in, out, error);
    }
    if (problem.empty()) problem = count_problem(line);
    // The weights, once the arguments are the right number, or N; then
    // the numbers that follow.
    draw_values values;
    values.weighted = line.weights != nullptr;
    if (problem.empty() && values.weighted) read_weights_file(weights, line.weights, values.weights, problem);
    if (problem.empty() && !values.weighted) problem = read_numbers(line.values, 0, 1, &values.n);
    std::int32_t numbers[2] = {0, 0};
    if (problem.empty() && !line.least && !line.curve) {
        problem = read_numbers(line.values, values.weighted ? 0 : 1, 2, numbers);
    }
    if (!problem.empty()) {
        write_usage_problem(error, problem);
        return exit_usage;
    }
    if (line.least) return least_draws_line(line, values, out, error);
    if (line.curve) return curve_lines(line, values, out, error, files);
    const exact_result result = values.probabilities(numbers[0], numbers[1]);
    write_text(out, (result.exactly.token + " " + result.at_least.token).c_str());
    end_line(out);
    return finish(out);
}

}  // namespace frequenza
