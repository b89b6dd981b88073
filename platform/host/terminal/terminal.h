// Front ends that show the screen model to the user.
#pragma once

namespace pc {

// Full-screen front end for the interactive calculator (ncursesw): takes the terminal, renders the
// model (only changed cells), reads keys into the keyboard buffer, and registers the terminal hooks
// of the run-time so that the terminal is given back at exit, on a fatal error, on signals and
// around another program. Returns false, having said why on standard error, when standard input or
// output is not a terminal or the terminal cannot place the cursor.
bool StartFullScreenTerminal();

// Command-line front end for fixloc: writes into the terminal's last 25 rows as the model changes
// and leaves what it wrote there; without a terminal on standard output, or on one that cannot
// place the cursor (TERM dumb or unset), it writes the text of the screen as plain lines. Keys
// come from the terminal when standard input is one.
//  - The model's cursor starts at column 1 of row 25 (the row below the command).
//  - Terminal: only cells the program writes or clears are drawn; a line end on row 25 scrolls the
//    terminal; the start-up colours are the terminal's own default colours. At the end the cursor
//    goes to the row below the lowest row written, so the shell's prompt follows the output.
//  - Plain lines (UTF-8, trailing blanks cut, no escape sequences), written as they are produced:
//    a row when the program ends it with a line end, when it waits, or when it scrolls off the top.
//    Rows that text wrapped over at column 80 are one line. Blank rows between written ones are
//    kept; the rows above the first one written since a clear are not. A line end counts as
//    writing on its row; a row written again after it went out goes out again.
//  - No keyboard (standard input not a terminal, or at its end): KeyboardAtEnd() is true and
//    WaitForKey() returns false at once.
// outputFd: where the screen goes (standard output; standard error when standard output carries
// something else, such as fixloc's report for scripts).
void StartCommandLineTerminal(int outputFd = 1);

// Renders what changed now (front ends also do this whenever the program waits).
void RefreshTerminal();

// Headless: no terminal at all (unit tests). The model still works; keys come from ScriptKeys.
// Gives back any terminal taken before, and forgets keys still buffered or scripted.
void StartHeadless();

}  // namespace pc
