#include <csignal>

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
    // A reader that stops early (`| head -1`) must not end a run in the middle
    // of its saves: writes then fail with EPIPE, and the run's end says so.
    std::signal(SIGPIPE, SIG_IGN);
    // The drive kinds a project file may hold.
    CWellspringPersona::registerKind();
    CXMLPersona::registerKind();
    COrrinDialogPersona::registerKind();
    return run(argv, argc);
}
