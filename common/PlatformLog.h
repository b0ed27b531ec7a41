#pragma once

// Sends the diagnostics of the libraries below the platform layer into the
// file logger (errors at ERR, warnings at WAR, the rest at INF and DBG).
// Idempotent; the file operations call it before they use those libraries.
void routePlatformLogging();
