// Entry point; filled in with the start-up spine.
int main() { return 0; }
