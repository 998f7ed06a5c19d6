#include "dialogue/exact_command.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "dialogue/curve_picture.hpp"
#include "dialogue/exact_dialogue.hpp"
#include "dialogue/number_argument.hpp"
#include "exact/draw_values.hpp"
#include "exact/exact_threads.hpp"
#include "exact/least_draws.hpp"

namespace frequenza {

namespace {

constexpr char usage[] =
    "Uso: frequenza-esatta [N K Z]\n"
    "     frequenza-esatta --minimo [N Z P]\n"
    "     frequenza-esatta --attesa [N Z]\n"
    "     frequenza-esatta --curva N Z K1 K2 [PASSO] [--grafico FILE.svg [--soglia P]]\n"
    "     frequenza-esatta --pesi FILE K Z\n"
    "     frequenza-esatta --pesi FILE --minimo Z P\n"
    "     frequenza-esatta --pesi FILE --attesa Z\n"
    "     frequenza-esatta --pesi FILE --curva Z K1 K2 [PASSO] [--grafico FILE.svg [--soglia P]]\n"
    "\n"
    "Calcola la probabilita' esatta che, estraendo K valori con rimessa da un\n"
    "insieme di N, un valore esca esattamente Z volte (l'evento che frequenza\n"
    "stima per simulazione) e che un valore esca almeno Z volte.\n"
    "\n"
    "Senza argomenti chiede N, K e Z come frequenza, e li legge come frequenza\n"
    "(modulo 2^32). Con tre argomenti scrive le due probabilita' su una riga:\n"
    "17 cifre significative dimostrate, \"1-c\" per una probabilita' oltre 0.99\n"
    "(c il complemento), \"[a,b]\" se si danno limiti.\n"
    "\n"
    "Come argomenti i numeri si scrivono decimali, ottali (0...) o esadecimali\n"
    "(0x...), anche come potenze (2^64, 16^32, 36^6) o con esponente (1e9), fino\n"
    "a 2^1000; entro 32 bit valgono come in frequenza (-2147483648 sono 2^31\n"
    "valori), oltre come scritti.\n"
    "\n"
    "--minimo N Z P: il minimo K per cui un valore esce almeno Z volte con\n"
    "probabilita' almeno P (un decimale, 0 < P <= 1, anche con esponente: 1e-6).\n"
    "Scrive K e le probabilita' con K-1 e con K estrazioni, con tante cifre\n"
    "quante mostrano il passo oltre P; \"?\" prima di K se la probabilita' con K\n"
    "non si distingue da P (K non dimostrato). Senza numeri chiede N, Z e P.\n"
    "\n"
    "--attesa N Z: il numero atteso di estrazioni finche' un valore esce Z volte\n"
    "(per N = 365 e Z = 2 circa 24,6: quante persone prima di un compleanno in\n"
    "comune), 17 cifre dimostrate. Senza numeri chiede N e Z.\n"
    "\n"
    "--curva N Z K1 K2 [PASSO]: una riga per ogni K da K1 a K2, di PASSO in PASSO\n"
    "(1 se manca): K e le due probabilita', separati da tabulazioni. Con\n"
    "--grafico FILE.svg disegna anche le due curve nel file, e dove ognuna\n"
    "raggiunge 1/2 (e P, con --soglia P); scale logaritmiche dove i valori\n"
    "coprono piu' ordini di grandezza. Su un terminale ne mostra l'avanzamento.\n"
    "\n"
    "--pesi FILE: i valori hanno probabilita' diverse, i pesi letti da FILE al\n"
    "posto degli N valori uguali (e di N), con ogni modo: un peso per riga, o\n"
    "l'ultimo campo di una riga separata da virgole (\"MM-GG,nascite\" si legge\n"
    "cosi' com'e'); righe vuote o che iniziano con # saltate. Un peso e' un\n"
    "numero intero o decimale non negativo (80185, 12.5); un valore di peso 0\n"
    "non esce mai. La probabilita' di un valore e' il suo peso diviso per la\n"
    "somma dei pesi.\n"
    "\n"
    "Dove una risposta non si dimostra (cifre date come limiti, o \"?\"), lo\n"
    "dice un messaggio e lo stato d'uscita e' 6.\n"
    "\n"
    "  --help     questo testo\n"
    "  --version  la versione\n";

constexpr char version[] = "frequenza-esatta " FREQUENZA_VERSION "\n";

// The command line sorted: the mode's flag, the picture's file, the level,
// the weights' file, the rest.
struct command_line {
    const char* flag = nullptr;
    const char* picture = nullptr;
    const char* level = nullptr;    // --soglia P: a level the picture marks beside 1/2
    const char* weights = nullptr;  // --pesi FILE
    std::vector<const char*> values;
};

// A mode's call: its line, the values drawn from (N, read, or the
// weights), the arguments after N (or after --pesi FILE), the streams and
// places.
struct mode_call {
    const command_line& line;
    const draw_values& values;
    std::vector<const char*> numbers;
    console_output& out;
    console_output& error;
    const command_places& places;
};

// Reads the call's numbers named by names (as many as there are, at most
// names' count) into numbers; the problem, or empty.
std::string read_numbers(const mode_call& call, const std::vector<const char*>& names,
                         std::vector<whole_number>& numbers) {
    for (std::size_t i = 0; i < call.numbers.size() && i < names.size(); ++i) {
        const std::string problem = read_number_argument(call.numbers[i], names[i], numbers[i]);
        if (!problem.empty()) return problem;
    }
    return "";
}

// Writes the line, and where something on it is not proven the message on
// error; the status.
int finish_line(const std::string& line, bool proven, const char* unproven, console_output& out,
                console_output& error) {
    write_text(out, line.c_str());
    end_line(out);
    const int status = finish(out);
    if (proven) return status;
    write_text(error, (std::string("frequenza-esatta: ") + unproven + "\n").c_str());
    flush_output(error);
    return status == exit_completed ? exit_not_proven : status;
}

// The message of a usage problem; exit_usage.
int refused(console_output& error, const std::string& problem) {
    write_usage_problem(error, problem);
    return exit_usage;
}

constexpr char unproven_digits[] =
    "cifre non dimostrate: nessun metodo le decide entro i suoi limiti, se ne danno i limiti [a,b]";

// N K Z: the two probabilities.
int probabilities_line(const mode_call& call) {
    std::vector<whole_number> numbers(2);
    const std::string problem = read_numbers(call, {"K", "Z"}, numbers);
    if (!problem.empty()) return refused(call.error, problem);
    const exact_result result = call.values.probabilities(numbers[0], numbers[1]);
    return finish_line(result.exactly.token + " " + result.at_least.token,
                       result.exactly.proven && result.at_least.proven, unproven_digits, call.out, call.error);
}

// --minimo N Z P: "K P(K-1) P(K)", or "? K P(K-1) P(K)" where P(K) could
// not be told from P (K is the least K unless P(K) < P).
int least_draws_line(const mode_call& call) {
    std::vector<whole_number> numbers(1);
    std::string problem = read_numbers(call, {"Z"}, numbers);
    decimal_probability p;
    if (problem.empty()) {
        const probability_reading reading = p.read(call.numbers[1]);
        if (reading != probability_reading::in_range) problem = probability_problem(call.numbers[1], reading);
    }
    if (!problem.empty()) return refused(call.error, problem);
    const least_draws_answer answer = least_draws(call.values, numbers[0], p);
    const bool proven = answer.proven && answer.before.proven && answer.at.proven;
    return finish_line(
        std::string(answer.proven ? "" : "? ") + answer.draws.text() + " " + answer.before.token + " " +
            answer.at.token,
        proven,
        answer.proven ? unproven_digits : "K non dimostrato: la probabilita' con K non si distingue da P (\"?\")",
        call.out, call.error);
}

// --attesa N Z: the expected number of draws until some value comes up Z
// times.
int expected_wait_line(const mode_call& call) {
    std::vector<whole_number> numbers(1);
    const std::string problem = read_numbers(call, {"Z"}, numbers);
    if (!problem.empty()) return refused(call.error, problem);
    const wait_result wait = call.values.wait(numbers[0]);
    return finish_line(wait.token, wait.proven,
                       "cifre non dimostrate: se ne danno i limiti [a,b] (Z oltre 1000, o l'integrale non si "
                       "restringe a 17 cifre)",
                       call.out, call.error);
}

// The message for a picture that cannot be written; exit_output_failed.
int picture_refused(const command_line& line, console_output& error) {
    // Reached before the calculation or after the lines have been written; in the second case the
    // status is a failure although the lines are there.
    write_text(error,
               ("frequenza-esatta: il grafico non si puo' scrivere in '" + std::string(line.picture) + "'\n").c_str());
    flush_output(error);
    return exit_output_failed;
}

// The progress line of a curve on a terminal: written at most once a second
// of the clock, and wiped at the end.
class curve_progress {
  public:
    curve_progress(const progress_display& display, console_output& error, const whole_number& points)
        : display_(display),
          error_(error),
          points_(points.text()),
          second_(display.clock.seconds(display.clock.context)) {}

    // Says that done points of the curve are computed.
    void show(const whole_number& done) {
        if (!display_.shown) return;
        const std::int64_t now = display_.clock.seconds(display_.clock.context);
        if (now == second_) return;
        second_ = now;
        const std::string text = "\rfrequenza-esatta --curva: " + done.text() + " punti di " + points_ + "  ";
        width_ = text.size();
        write_text(error_, text.c_str());
        flush_output(error_);
    }

    // Wipes the line, if it was written.
    void end() {
        if (width_ == 0) return;
        write_text(error_, ("\r" + std::string(width_, ' ') + "\r").c_str());
        flush_output(error_);
    }

  private:
    const progress_display& display_;
    console_output& error_;
    std::string points_;
    std::int64_t second_;
    std::size_t width_ = 0;
};

// Where each curve first reaches 1/2 (and the level P asked) from below:
// the exactly-Z curve at the first point computed that does; the at-least-Z
// curve, which rises with K, at the least K itself (least_draws.hpp), where
// its points go from below the level to it.
class curve_levels {
  public:
    explicit curve_levels(const decimal_probability* asked) {
        half_.read("0.5");
        levels_.push_back({&half_, 0.5, false, false, 0});
        if (asked != nullptr) {
            real_ball value;
            asked->enclose(value.v, false, 64);
            levels_.push_back({asked, arf_get_d(arb_midref(value.v), ARF_RND_NEAR), false, false, 0});
        }
    }

    // Takes the next point.
    void add(const whole_number& k, const exact_result& result) {
        if (!any_) {
            first_at_least_ = result.at_least.value;
            first_k_ = k;
            any_ = true;
        }
        last_at_least_ = result.at_least.value;
        last_k_ = k;
        for (level& l : levels_) {
            if (l.exactly_found) continue;
            if (result.exactly.value < l.value) {
                l.exactly_below = true;
            } else if (l.exactly_below) {
                l.exactly_found = true;
                l.exactly_k = k;
            }
        }
    }

    // The marks for the picture of the values and z.
    std::vector<curve_mark> marks(const draw_values& values, const whole_number& z) const {
        std::vector<curve_mark> marks;
        for (const level& l : levels_) {
            if (l.exactly_found) marks.push_back({l.exactly_k.to_double(), l.exactly_k.text(), false, l.value});
            if (!any_ || !(first_at_least_ < l.value && last_at_least_ >= l.value)) continue;
            const least_draws_answer least = least_draws(values, z, *l.p);
            if (least.draws >= first_k_ && least.draws <= last_k_) {
                marks.push_back({least.draws.to_double(), least.draws.text(), true, l.value});
            }
        }
        return marks;
    }

  private:
    struct level {
        const decimal_probability* p;
        double value;
        bool exactly_below = false;  // a point of the exactly-Z curve below the level came first
        bool exactly_found = false;
        whole_number exactly_k;
    };
    decimal_probability half_;
    std::vector<level> levels_;
    bool any_ = false;
    double first_at_least_ = 0.0, last_at_least_ = 0.0;
    whole_number first_k_, last_k_;
};

// --curva N Z K1 K2 [PASSO] [--grafico FILE [--soglia P]]: a line a K, and
// the picture. The points are computed over the processors a few at a
// time, and written in their order.
int curve_lines(const mode_call& call) {
    const command_line& line = call.line;
    std::vector<whole_number> numbers(4);
    numbers[3] = 1;
    std::string problem = read_numbers(call, {"Z", "K1", "K2", "PASSO"}, numbers);
    const whole_number& z = numbers[0];
    const whole_number& first = numbers[1];
    const whole_number& last = numbers[2];
    const whole_number& step = numbers[3];
    if (problem.empty() && step.sign() < 1) problem = "PASSO deve essere almeno 1";
    if (problem.empty() && first > last) problem = "K1 oltre K2";
    decimal_probability level;
    if (problem.empty() && line.level != nullptr) {
        const probability_reading reading = level.read(line.level);
        if (reading != probability_reading::in_range) problem = probability_problem(line.level, reading);
    }
    if (!problem.empty()) return refused(call.error, problem);
    // The picture's target checked before the calculation; its file made
    // once the points are there.
    const picture_files& files = call.places.pictures;
    if (line.picture != nullptr && !files.check(files.context, line.picture, line.weights))
        return picture_refused(line, call.error);
    const whole_number steps = floor_divide(last - first, step);
    const whole_number end = first + steps * step;
    curve_sampler points(first.to_double(), end.to_double());
    curve_progress progress(call.places.progress, call.error, steps + 1);
    curve_levels levels(line.level != nullptr ? &level : nullptr);
    bool proven = true;
    const std::size_t batch = 4 * static_cast<std::size_t>(exact_processors());
    std::vector<whole_number> batch_k;
    std::vector<exact_result> results(batch);
    whole_number done = 0;
    for (whole_number k = first; k <= last;) {
        batch_k.clear();
        for (; k <= last && batch_k.size() < batch; k += step) batch_k.push_back(k);
        for_each_split(batch_k.size(), [&](std::size_t i) { results[i] = call.values.probabilities(batch_k[i], z); });
        for (std::size_t i = 0; i < batch_k.size(); ++i) {
            const exact_result& result = results[i];
            write_text(call.out,
                       (batch_k[i].text() + "\t" + result.exactly.token + "\t" + result.at_least.token).c_str());
            end_line(call.out);
            proven = proven && result.exactly.proven && result.at_least.proven;
            if (line.picture != nullptr) {
                points.add({batch_k[i].to_double(), result.exactly.value, result.at_least.value});
                levels.add(batch_k[i], result);
            }
        }
        done += whole_number::of_unsigned(batch_k.size());
        progress.show(done);
        // Lines that cannot be written end the curve at once, with no
        // picture: the rest would be computed for nothing.
        flush_output(call.out);
        if (call.out.failed) break;
    }
    progress.end();
    int status = finish(call.out);
    if (call.out.failed) return status;
    if (!proven) {
        write_text(call.error, (std::string("frequenza-esatta: ") + unproven_digits + "\n").c_str());
        flush_output(call.error);
        if (status == exit_completed) status = exit_not_proven;
    }
    if (line.picture == nullptr) return status;
    byte_sink sink{};
    if (!files.open(files.context, line.picture, sink)) return picture_refused(line, call.error);
    console_output picture = make_console_output(sink, false);
    write_curve_picture(picture, values_title(call.values), z, points.points(), levels.marks(call.values, z));
    flush_output(picture);
    if (!files.close(files.context, !picture.failed) || picture.failed) return picture_refused(line, call.error);
    return status;
}

// A mode of the command line: its flag (none for the three numbers), how
// many arguments it takes after N (after --pesi FILE: as many), the
// messages where they are not so many, whether it draws a picture, its
// dialogue where none are given (only without --pesi; null where it has
// none), its line.
struct command_mode {
    const char* flag;
    std::size_t least, most;
    const char* wrong_count;
    const char* wrong_count_weighted;
    bool pictured;
    int (*dialogue)(console_input& in, console_output& out, console_output& error);
    int (*line)(const mode_call& call);
};

const command_mode modes[] = {
    {nullptr, 2, 2, "servono tre numeri, N K Z, o nessuno", "servono due numeri dopo --pesi FILE, K Z", false,
     [](console_input& in, console_output& out, console_output&) { return run_exact_dialogue(in, out); },
     probabilities_line},
    {"--minimo", 2, 2, "servono tre valori dopo --minimo, N Z P, o nessuno",
     "servono due valori dopo --pesi FILE --minimo, Z P", false, run_least_draws_dialogue, least_draws_line},
    {"--curva", 3, 4, "servono quattro o cinque numeri dopo --curva, N Z K1 K2 [PASSO]",
     "servono tre o quattro numeri dopo --pesi FILE --curva, Z K1 K2 [PASSO]", true, nullptr, curve_lines},
    {"--attesa", 1, 1, "servono due numeri dopo --attesa, N Z, o nessuno",
     "serve un numero dopo --pesi FILE --attesa, Z", false,
     [](console_input& in, console_output& out, console_output&) { return run_expected_wait_dialogue(in, out); },
     expected_wait_line},
};

// The mode a flag names, if any.
const command_mode* mode_of(const char* argument) {
    for (const command_mode& m : modes) {
        if (m.flag != nullptr && std::strcmp(argument, m.flag) == 0) return &m;
    }
    return nullptr;
}

// Where the option a keeps its value in line (--grafico, --soglia, --pesi);
// null for any other argument.
const char** option_value(const char* a, command_line& line) {
    if (std::strcmp(a, "--grafico") == 0) return &line.picture;
    if (std::strcmp(a, "--soglia") == 0) return &line.level;
    if (std::strcmp(a, "--pesi") == 0) return &line.weights;
    return nullptr;
}

// Sorts the arguments, the mode into mode; the problem with them, or empty.
std::string sort_arguments(std::size_t count, const char* const* arguments, command_line& line,
                           const command_mode*& mode) {
    mode = &modes[0];
    for (std::size_t i = 0; i < count; ++i) {
        const char* a = arguments[i];
        const command_mode* named = mode_of(a);
        if (named != nullptr && line.flag == nullptr) {
            mode = named;
            line.flag = named->flag;
        } else if (named != nullptr && std::strcmp(a, line.flag) != 0) {
            return std::string(line.flag) + " e " + a + " insieme";
        } else if (named != nullptr) {
            return std::string(a) + " due volte";
        } else if (const char** option = option_value(a, line)) {
            if (*option != nullptr) return std::string(a) + " due volte";
            if (i + 1 == count)
                return std::string(a) + (option == &line.level ? " senza la probabilita'" : " senza il nome del file");
            *option = arguments[++i];
        } else {
            line.values.push_back(a);
        }
    }
    if (line.picture != nullptr && !mode->pictured) return "--grafico solo con --curva";
    if (line.level != nullptr && line.picture == nullptr) return "--soglia solo con --grafico";
    return "";
}

}  // namespace

int run_exact_command(std::size_t argument_count, const char* const* arguments, console_input& in, console_output& out,
                      console_output& error, const command_places& places) {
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
    const command_mode* mode = nullptr;
    const std::string problem = sort_arguments(argument_count, arguments, line, mode);
    if (!problem.empty()) return refused(error, problem);
    const bool weighted = line.weights != nullptr;
    if (!weighted && line.values.empty() && mode->dialogue != nullptr) return mode->dialogue(in, out, error);
    // The arguments after N, or after --pesi FILE.
    const std::size_t given = line.values.size() - (weighted || line.values.empty() ? 0 : 1);
    if (line.values.size() < (weighted ? 0 : 1) + mode->least || given > mode->most) {
        return refused(error, weighted ? mode->wrong_count_weighted : mode->wrong_count);
    }
    // The weights, once the arguments are the right number, or N; then the
    // mode's own.
    weighted_values weights;
    whole_number n;
    if (weighted) {
        std::string why;
        if (!read_weights_file(places.weights, line.weights, weights, why)) return refused(error, why);
    } else {
        const std::string why = read_number_argument(line.values[0], "N", n);
        if (!why.empty()) return refused(error, why);
    }
    const draw_values values = weighted ? draw_values(weights) : draw_values(n);
    const mode_call call{line, values, {line.values.begin() + (weighted ? 0 : 1), line.values.end()},
                         out,  error,  places};
    return mode->line(call);
}

}  // namespace frequenza
