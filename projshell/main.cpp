#include "platform/ConsoleSignals.h"
#include "projshell/CommandInterpreter.h"

int main(int argc, char** argv) {
    // First, so that fault handlers installed later (the parameter servers'
    // crash guard) pass faults outside their guard on to this one.
    platform::installLastResortHandler("Crashed, exiting.\n", 245);
    return run(argv, argc);
}
