// The program `cofferly`.

#include "cofferly/cli.hpp"

int main(int argc, char** argv) { return cofferly::cli::main(argc, argv); }
