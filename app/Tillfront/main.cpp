#include "shell/Tillfront.h"

int main(int argc, char** argv) { return kpdv::shell::ExecutaTillfront(argc, argv); }
