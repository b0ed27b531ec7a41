/*
 * Keeps the document state and the program locale as function-local statics, built on the first
 * call, so other source files depend on no initialisation order.
 */
#include "parameters/ValueContext.h"

namespace parameters {

namespace {

std::locale& locale() {
    static std::locale instance;
    return instance;
}

}  // namespace

DocumentState& documentState() {
    static DocumentState state;
    return state;
}

const std::locale& programLocale() { return locale(); }

void setProgramLocale(const std::locale& value) { locale() = value; }

void installProgramLocale(const std::locale& value) {
    setProgramLocale(value);
    std::locale::global(value);
}

}  // namespace parameters
