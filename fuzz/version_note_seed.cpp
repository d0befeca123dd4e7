// The seed of version_note_fuzz: a small executable that carries a version
// note, built with the fuzzers rather than kept prebuilt in the repo.
int main() { return 0; }
