// The project-shaped document the TLV benchmarks open and save.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TLV/TLV_Array.h"
#include "TLV/TLV_Document.h"
#include "TLV/TLV_Record.h"

namespace benchdoc {

// A device is a record holding an array of parameter records; each parameter
// has a few values and an array of setups, each setup three small records,
// one of them nested twice: values reach depth 8 below the document.
inline tlv::Document makeProjectDocument(std::uint32_t devices, std::uint32_t parameters) {
    using namespace tlv;
    Document doc(Tag(type::Document, 1));
    const wchar_t* names[] = {L"Speed", L"Torque", L"Ramp up", L"Limit", L"Offset", L"Gain", L"Filter"};
    std::uint32_t n = 0;
    for (std::uint32_t d = 0; d < devices; ++d) {
        auto device = std::make_shared<Record>(Tag(type::Record, d + 1));
        device->setUnsigned32(Tag(type::Unsigned32, 1), d);
        device->setWString(Tag(type::WString, 2), L"Drive " + std::to_wstring(d));
        auto params = std::make_shared<Array>(Tag(type::Array, 3));
        for (std::uint32_t p = 0; p < parameters; ++p, ++n) {
            auto param = std::make_shared<Record>(Tag(type::Record, 1));
            param->setUnsigned32(Tag(type::Unsigned32, 1), n);
            param->setWString(Tag(type::WString, 2), names[n % 7]);
            param->setUnsigned16(Tag(type::Unsigned16, 3), static_cast<std::uint16_t>(n));
            auto setups = std::make_shared<Array>(Tag(type::Array, 4));
            for (std::uint32_t s = 0; s < 4; ++s) {
                auto setup = std::make_shared<Record>(Tag(type::Record, 1));
                setup->setUnsigned32(Tag(type::Unsigned32, 1), s);
                setup->setDouble(Tag(type::Double, 2), n * 0.5 + s);
                auto limits = std::make_shared<Record>(Tag(type::Record, 3));
                limits->setSigned32(Tag(type::Signed32, 1), -static_cast<std::int32_t>(n % 100));
                limits->setSigned32(Tag(type::Signed32, 2), static_cast<std::int32_t>(n % 1000));
                auto unit = std::make_shared<Record>(Tag(type::Record, 3));
                unit->setUnsigned16(Tag(type::Unsigned16, 1), static_cast<std::uint16_t>(s));
                limits->setSubRecord(unit);
                setup->setSubRecord(limits);
                auto text = std::make_shared<Record>(Tag(type::Record, 4));
                text->setWString(Tag(type::WString, 1), std::to_wstring(n % 97));
                setup->setSubRecord(text);
                setups->push_back(setup);
            }
            param->setArray(setups);
            params->push_back(param);
        }
        device->setArray(params);
        doc.setSubRecord(device);
    }
    return doc;
}

}  // namespace benchdoc
