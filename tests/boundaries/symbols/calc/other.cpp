// Gives the program module in ui/quiet.cpp a function of another program to call.
int OtherProgram() {
  return 3;
}
