#include "dialogue/exact_dialogue.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "dialogue/prompts.hpp"
#include "exact/exact_probability.hpp"

namespace frequenza {

namespace {

constexpr char banner[] =
    "Programma per il calcolo esatto della probabilita' per cui\n"
    "in un insieme di N elementi, estraendone K con rimessa,\n"
    "se ne ottengano esattamente Z uguali, o almeno Z uguali.\n"
    "\n\n"
    "frequenza-esatta " FREQUENZA_VERSION
    ": calcolo con aritmetica degli intervalli,\n"
    "17 cifre significative, tutte dimostrate.\n"
    "\n\n";

constexpr char usage[] =
    "Uso: frequenza-esatta [N K Z]\n"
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

// Flushes out; the status its writes earn.
int finish(console_output& out) {
    flush_output(out);
    return out.failed ? exit_output_failed : exit_completed;
}

}  // namespace

int run_exact_dialogue(console_input& in, console_output& out) {
    std::int32_t n = 0;
    std::int32_t k = 0;
    std::int32_t z = 0;
    write_text(out, banner);
    ask_n_k_z(in, out, n, k, z);
    flush_output(out);  // the progress line shows while the calculation runs

    const exact_result result = exact_probabilities(n, k, z);
    write_question(out, "La probabilita'", n, k, z);
    write_text(out, result.exactly.text.c_str());
    end_line(out);
    write_text(out, "La probabilita' per cui se ne ottengano almeno ");
    write_int(out, z);
    write_text(out, " uguali, e': ");
    write_text(out, result.at_least.text.c_str());
    end_line(out);

    read_closing_entry(in, out);
    return finish(out);
}

int run_exact_command(std::size_t argument_count, const char* const* arguments, console_input& in, console_output& out,
                      console_output& error) {
    if (argument_count == 0) return run_exact_dialogue(in, out);
    if (argument_count == 1 && std::strcmp(arguments[0], "--help") == 0) {
        write_text(out, usage);
        return finish(out);
    }
    if (argument_count == 1 && std::strcmp(arguments[0], "--version") == 0) {
        write_text(out, version);
        return finish(out);
    }
    std::int32_t values[3] = {0, 0, 0};
    std::string problem;
    if (argument_count != 3) {
        problem = "servono tre numeri, N K Z, o nessuno";
    } else {
        for (std::size_t i = 0; i < 3 && problem.empty(); ++i) {
            if (!parse_argument(arguments[i], values[i])) {
                problem = std::string("numero non valido: '") + arguments[i] + "'";
            }
        }
    }
    if (!problem.empty()) {
        write_text(error, ("frequenza-esatta: " + problem + " (frequenza-esatta --help)\n").c_str());
        flush_output(error);
        return exit_usage;
    }
    const exact_result result = exact_probabilities(values[0], values[1], values[2]);
    write_text(out, (result.exactly.token + " " + result.at_least.token).c_str());
    end_line(out);
    return finish(out);
}

}  // namespace frequenza
