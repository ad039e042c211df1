// Writes a small gzipped initial data (one final server, one bridge) to the file named on the command line.
// The interfaces tests load it into the core library; they cannot build it themselves, because the library
// already carries the generated message classes that the builder would register a second time.

#include "support/initial_data_builder.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: initial_data_gen OUTPUT\n";
        return 2;
    }
    tarnova_test::InitialDataBuilder data;
    data.add_final(101);
    data.add_bridge(1);
    const std::string bytes = data.gzipped();
    std::ofstream out(argv[1], std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
