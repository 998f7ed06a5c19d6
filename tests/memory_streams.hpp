// In-memory byte source and sink for driving the console and the dialogue
// without a process.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.hpp"

namespace frequenza::testing {

// A sink that collects what it is given; refuses writes once `refuse` is
// set, and every call from call number `refuse_from_call` on (0 the first).
struct memory_sink {
    std::string data;
    int writes = 0;
    bool refuse = false;
    int calls = 0;
    int refuse_from_call = -1;  // none

    static bool write(void* context, const char* bytes, std::size_t size) {
        auto* self = static_cast<memory_sink*>(context);
        const int call = self->calls++;
        if (self->refuse || (self->refuse_from_call >= 0 && call >= self->refuse_from_call)) return false;
        self->data.append(bytes, size);
        ++self->writes;
        return true;
    }
    byte_sink as_sink() { return {write, this}; }
};

// A source that hands out `data` at most `chunk` bytes a call (like a terminal
// handing out one line a read), recording what `watched` had received by the
// time of each call: what the user would see while the program waits.
struct memory_source {
    std::string data;
    std::size_t chunk = 1 << 20;
    const memory_sink* watched = nullptr;
    std::size_t position = 0;
    std::vector<std::string> seen_at_each_wait;

    static std::size_t read(void* context, char* bytes, std::size_t capacity) {
        auto* self = static_cast<memory_source*>(context);
        if (self->watched != nullptr) self->seen_at_each_wait.push_back(self->watched->data);
        const std::size_t size = std::min({capacity, self->chunk, self->data.size() - self->position});
        std::memcpy(bytes, self->data.data() + self->position, size);
        self->position += size;
        return size;
    }
    byte_source as_source() { return {read, this}; }
};

// What the input has buffered but not yet consumed.
inline std::string unconsumed(const console_input& in) {
    return std::string(in.buffer.data() + in.next, in.end - in.next);
}

}  // namespace frequenza::testing
