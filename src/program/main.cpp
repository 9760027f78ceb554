#include "startup.hpp"

int main(int argc, char** argv) {
    return vesk::run(argc, argv);
}
