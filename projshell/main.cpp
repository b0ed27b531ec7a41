#include "platform/ConsoleSignals.h"
#include "platform/Heap.h"
#include "projshell/CommandInterpreter.h"
#include "projshell/Persona/OrrinDialogPersona.h"
#include "projshell/Persona/WellspringPersona.h"
#include "projshell/Persona/XMLPersona.h"

int main(int argc, char** argv) {
    platform::reserveHugePageHeap();
    platform::tuneHeapForManySmallObjects();
    // First, so that fault handlers installed later (the parameter servers'
    // crash guard) pass faults outside their guard on to this one.
    platform::installLastResortHandler("Crashed, exiting.\n", 245);
    // The drive kinds a project file may hold.
    CWellspringPersona::registerKind();
    CXMLPersona::registerKind();
    COrrinDialogPersona::registerKind();
    return run(argv, argc);
}
