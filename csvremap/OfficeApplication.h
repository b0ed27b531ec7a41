#pragma once

// The spreadsheet application on LibreOffice Calc, driven through its UNO
// interface: each application is a private office process of its own.

#include "csvremap/Automation.h"

#include <chrono>
#include <filesystem>

namespace csvremap {

inline constexpr const char* OfficeSource = "LibreOffice Calc";

struct OfficeSettings {
    // Holds the "soffice" launcher and the office's "fundamentalrc".
    std::filesystem::path programFolder = "/usr/lib/libreoffice/program";
    // How long the office may take to accept the connection.
    std::chrono::milliseconds startBound{90000};
    // How long the office may take to end before its processes are killed.
    std::chrono::milliseconds quitBound{15000};
};

// Starts a private office (own profile below the private temporary folder,
// own pipe "csvremap-<pid>-<random>", own process group) and connects to it.
// Without `visibleAtEnd` the office runs headless; with it the office needs
// a display, and showing it at the end leaves it running. Fails with 429.
std::unique_ptr<ISpreadsheetApplication> startOffice(bool visibleAtEnd, const OfficeSettings& settings = {});

}  // namespace csvremap
