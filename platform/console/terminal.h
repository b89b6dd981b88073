// Front ends that show the screen model to the user.
#pragma once

namespace pc {

// Full-screen front end for the interactive calculator (ncursesw): takes the terminal, renders the
// model (only changed cells), reads keys into the keyboard buffer, and registers the terminal hooks
// of the run-time so that the terminal is given back at exit, on a fatal error, on signals and
// around another program. Returns false when standard input/output is not a terminal.
bool StartFullScreenTerminal();

// Command-line front end for fixloc: writes into the terminal's last 25 rows as the model changes
// and leaves what it wrote there; without a terminal on standard output it writes the text of the
// screen as plain lines. Keys come from the terminal when standard input is one.
void StartCommandLineTerminal();

// Renders what changed now (front ends also do this whenever the program waits).
void RefreshTerminal();

// Headless: no terminal at all (unit tests). The model still works; keys come from ScriptKeys.
void StartHeadless();

}  // namespace pc
