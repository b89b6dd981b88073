// The run-time's text files: the one object of the host side a program may call.
namespace pc {
int TextFileCall() {
  return 5;
}
}  // namespace pc
