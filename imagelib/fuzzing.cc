// What the fuzzing build keeps so that a harness can run the library again
// and again in one process.
#include <algorithm>
#include <vector>

#include "stream.h"

namespace {

std::vector<tuple*> held_rows;

}  // namespace

void hold_row(tuple* row) { held_rows.push_back(row); }

void drop_row(tuple* row) {
    held_rows.erase(std::remove(held_rows.begin(), held_rows.end(), row),
                    held_rows.end());
}

void pm_release_all() {
    while (open_streams != nullptr) pm_close(open_streams);
    while (!held_rows.empty()) pm_freerow(held_rows.back());
}
