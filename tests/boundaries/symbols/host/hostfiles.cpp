// Another object of the same host library, which a program may not call.
namespace pc {
int HostOnly() {
  return 11;
}
}  // namespace pc
