#include "startup.hpp"

int main() { return velmarquin::run_main(); }
