#include "core/program.h"

int main(int argc, char** argv) {
    return tarnova::tarnovaMain(argc, argv);
}
