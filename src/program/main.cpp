#include "startup.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    // Answered before the GtkApplication exists: it would hand them to a copy already running.
    if (auto answer = vesk::answer_without_starting(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return vesk::run(argc, argv);
}
