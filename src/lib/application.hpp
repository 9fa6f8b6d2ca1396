// The process entry of the desktop program.
#pragma once

namespace korvale {

// Assembles the application, runs the window event loop on the main thread and
// returns its exit code.
int start_application(int argc, char** argv);

}  // namespace korvale
