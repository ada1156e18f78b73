// The program: the launcher's program body on the FLTK backend.
#include "launcher/program_body.h"

int main() { return RunProgramBody(); }
