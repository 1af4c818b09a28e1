#include "backend.h"

#include <cstdio>
#include <cstdlib>

namespace backend {

namespace {
Backend* the_backend = nullptr;
}

void install(Backend* b) { the_backend = b; }

Backend& current() {
    if (the_backend == nullptr) {
        std::fputs("blixo: no backend installed\n", stderr);
        std::abort();
    }
    return *the_backend;
}

bool installed() { return the_backend != nullptr; }

}  // namespace backend
