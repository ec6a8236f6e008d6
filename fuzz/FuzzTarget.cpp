// The libFuzzer program of one target; which one is fixed at build time
// (TOVIRA_FUZZ_TARGET), so each program has its own corpus and coverage.
#include "FuzzEntries.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FuzzEntries::Target* const target = [] {
        const FuzzEntries::Target* found = FuzzEntries::target(TOVIRA_FUZZ_TARGET);
        if (found == nullptr) {
            std::fprintf(stderr, "no fuzz entry named %s\n", TOVIRA_FUZZ_TARGET);
            std::abort();
        }
        return found;
    }();
    target->entry(data, size);
    return 0;
}
