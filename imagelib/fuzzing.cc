// What the fuzzing build keeps so that a harness can run the library again
// and again in one process.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "stream.h"

namespace {

std::vector<pm_stream*> held_streams;
std::vector<tuple*> held_rows;

}  // namespace

void hold_stream(pm_stream* stream) { held_streams.push_back(stream); }

void hold_row(tuple* row) { held_rows.push_back(row); }

void drop_row(tuple* row) {
    held_rows.erase(std::remove(held_rows.begin(), held_rows.end(), row),
                    held_rows.end());
}

void pm_release_all() {
    for (pm_stream* stream : held_streams) {
        if (stream->fd != 0) close(stream->fd);
        free(stream->buffer);
        free(stream);
    }
    for (tuple* row : held_rows) free(row);
    held_streams.clear();
    held_rows.clear();
}
