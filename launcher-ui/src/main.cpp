// The launcher executable.
#include "qt/launcher_main.hpp"

int main(int argc, char** argv) { return launcher_ui::launcher_main(argc, argv); }
