// The process entry: dispatches the command line to the mode it names.
#pragma once

namespace orvilan_desktop {

/// Runs the program with its command line; returns the process exit code.
int main(int argc, char** argv);
/// Shows the element layer's demonstration window until it closes; returns the exit code.
int show_demo_window(int argc, char** argv);

} // namespace orvilan_desktop
