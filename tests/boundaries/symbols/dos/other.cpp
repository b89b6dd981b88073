namespace pc {
int OtherModel() {
  return 7;
}
}  // namespace pc
