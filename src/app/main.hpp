// The process entry: prepares the process, then runs the one mode its command line names.
#pragma once

namespace orvilan_desktop {

/// Runs the program with its command line; returns the process exit code.
int main(int argc, char** argv);
/// Shows the element layer's demonstration window until it closes; returns the exit code.
int show_demo_window(int argc, char** argv);

/// Seeds a development profile before a window opens; a failure is printed and start-up goes on.
void prepare_gui_launch();

} // namespace orvilan_desktop
