#pragma once

// The server tables of a large Wellspring drive for the test server: 2,000
// parameters over 4 setups, a realistic mix of plain, scaled and enumerated
// parameters, one in ten an array, in twenty groups of a hundred. Shared by
// the benchmarks that build such drives through the server.

#include <algorithm>
#include <string>
#include <vector>

namespace benchdrive {

inline constexpr int Parameters = 2000;
inline constexpr int Setups = 4;

inline std::string cells(int setups, int elements, const std::string& value) {
    std::string text;
    for (int setup = 0; setup <= setups; ++setup) {
        for (int index = 0; index < elements; ++index) {
            const std::string cell = std::to_string(setup) + "." + std::to_string(index);
            text += "value." + cell + " = " + value + "\nminimum." + cell + " = i4:-1000\nmaximum." + cell +
                    " = i4:100000\n";
        }
    }
    return text;
}

// Parameter 1 is the language parameter; 100, 101, 200 and 201 are the
// ones the drive information file names (100 an array of at least 2).
inline std::string parameter(int number, int i) {
    std::string text =
        "[parameter]\nnumber = " + std::to_string(number) +
        "\navailable = 1\naccess = 1\nmeta.NOTWHILERUNNING = bool:false\nunit = bstr:\nname = bstr:Parameter " +
        std::to_string(number) + "\nhelp-text = bstr:What parameter " + std::to_string(number) + " does\n";
    int elements = 1;
    if (number == 1) {
        return text + "data-type = 5\nenumerated = 1\nchoices = bstr:0:English | bstr:1:Deutsch\n" +
               cells(Setups, 1, "i4:0");
    }
    if (number == 100 || (number >= 1000 && i % 10 == 3)) {
        elements = 2 + i % 9;
        text += "is-array = 1\narray-size = " + std::to_string(elements) + "\n";
    }
    switch (i % 10) {
    case 0:
    case 1:
        text += "data-type = 5\nenumerated = 1\nchoices = bstr:0:Off | bstr:1:On | bstr:2:Auto\n";
        return text + cells(Setups, elements, "i4:1");
    case 2:
    case 5:
        text += "data-type = 6\nscaled = 1\nscaling-factor = 0.01\nunit = bstr:Hz\n";
        return text + cells(Setups, elements, "i4:5000");
    default:
        text += "data-type = 3\nunit = bstr:s\n";
        return text + cells(Setups, elements, "i4:" + std::to_string(i % 500));
    }
}

inline std::string serverTables() {
    std::string setups;
    for (int setup = 1; setup <= Setups; ++setup) {
        setups += (setup == 1 ? "" : " | ") + std::string("i4:") + std::to_string(setup);
    }
    std::vector<int> numbers = {1, 100, 101, 200, 201};
    for (int n = 1000; static_cast<int>(numbers.size()) < Parameters; ++n) {
        numbers.push_back(n);
    }
    // The server places every parameter, in an order of its own.
    std::vector<int> placed = numbers;
    std::reverse(placed.begin() + 1, placed.end());
    std::string positions;
    for (const int n : placed) {
        positions += (positions.empty() ? "" : " | ") + std::string("i4:") + std::to_string(n);
    }
    std::string text = "allowed-setups = " + setups + "\nsetup-range = " + setups +
                       "\nlanguage-parameter = 1\nnumbers = " + positions +
                       "\noption-combinations = bstr:A;NONE;B;NONE;C;NONE\n";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += parameter(numbers[i], static_cast<int>(i));
    }
    // Twenty groups of a hundred parameters.
    for (int g = 0; g < 20; ++g) {
        text += "[group]\nid = " + std::to_string(g + 1) + "\nname.0 = bstr:Group " + std::to_string(g + 1) +
                "\nhelp-text.0 = bstr:\nnumbers = ";
        for (int k = 0; k < Parameters / 20; ++k) {
            text += (k == 0 ? "" : " | ") + std::string("i4:") + std::to_string(numbers[g * (Parameters / 20) + k]);
        }
        text += "\n";
    }
    return text;
}

}  // namespace benchdrive
