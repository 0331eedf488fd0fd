/*
 * Hands the process arguments to the application and exits with its result.
 */
#include "kc/app/run.hpp"

int main(int argc, char** argv) { return kc::app::run(argc, argv); }
