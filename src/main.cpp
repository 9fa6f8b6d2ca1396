/*
 * Passes the command line on and returns start_application's result as exit code.
 */
#include "lib/application.hpp"

int main(int argc, char** argv) { return korvale::start_application(argc, argv); }
