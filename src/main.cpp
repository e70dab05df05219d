/*
 * Passes the arguments to the application and returns its exit code.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return ostl::app::run(argc, argv); }
