// The program's entry: start-up, event loop and shut-down are in runPravelle.
#include "ProgramMain.h"

int main(int argc, char** argv)
{
    return runPravelle(argc, argv);
}
