// The program's entry: builds the context, the shell and the command table, and runs.
#pragma once

namespace vesk {

int run(int argc, char** argv);

} // namespace vesk
