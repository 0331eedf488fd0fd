#pragma once
// The application's entry: builds the packaged configuration, opens the state and runs the window.

namespace kc::app {

// Does not return while the application runs; the result is the process status.
int run(int argc, char** argv);

} // namespace kc::app
