/*
 * Writes, reads back and lists the streams of a platform::Storage for tests, reporting trouble as
 * gtest failures. The listing walks nested storages depth first and reads each stream through
 * getStream, so an unreadable stream fails there too. Each helper drops the stream it opened when
 * it returns, so no exclusive handle is carried over to the next call.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/CompoundFile.h"

namespace testing_support {

inline constexpr std::uint32_t StorageRW = platform::STGM_READWRITE | platform::STGM_SHARE_EXCLUSIVE;
inline constexpr std::uint32_t StorageRO = platform::STGM_READ | platform::STGM_SHARE_EXCLUSIVE;

// A failed ASSERT_ leaves only this function, not the test that called it. A caller that must not
// go on has to check HasFatalFailure.
inline void putStream(platform::Storage& s, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::shared_ptr<platform::Stream> stream;
    ASSERT_EQ(s.createStream(name, StorageRW, stream), platform::S_OK) << name;
    std::uint32_t written = 0;
    ASSERT_EQ(stream->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written), platform::S_OK);
    ASSERT_EQ(written, bytes.size());
}

// Uses EXPECT_ because ASSERT_ needs a function that returns void. A stream that cannot be opened
// gives an empty vector, just as an empty stream does; only the recorded failure tells them apart.
inline std::vector<std::uint8_t> getStream(platform::Storage& s, const std::string& name) {
    std::shared_ptr<platform::Stream> stream;
    EXPECT_EQ(s.openStream(name, StorageRO, stream), platform::S_OK) << name;
    if (!stream) {
        return {};
    }
    std::vector<std::uint8_t> bytes(stream->size());
    std::uint32_t read = 0;
    EXPECT_EQ(stream->read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &read), platform::S_OK);
    EXPECT_EQ(read, bytes.size());
    return bytes;
}

namespace detail {
// Returns void for the sake of ASSERT_, hence the out parameter. The prefix is empty or ends in a
// slash: stream b holding 1, 2, 255 in storage a gives "a/b 3 258".
inline void listTree(platform::Storage& s, const std::string& prefix, std::vector<std::string>& out) {
    std::vector<platform::ElementInfo> elements;
    ASSERT_EQ(s.enumElements(elements), platform::S_OK);
    for (const auto& e : elements) {
        const std::string path = prefix + e.name;
        if (e.kind == platform::ElementKind::Storage) {
            out.push_back(path + " dir");
            std::shared_ptr<platform::Storage> child;
            ASSERT_EQ(s.openStorage(e.name, StorageRO, child), platform::S_OK);
            listTree(*child, path + "/", out);
        } else {
            std::uint64_t sum = 0;
            for (auto b : getStream(s, e.name)) {
                sum += b;
            }
            // The size comes from the enumeration and the sum from the bytes read. The sum does
            // not notice bytes that merely changed places.
            out.push_back(path + " " + std::to_string(e.size) + " " + std::to_string(sum));
        }
    }
}
}  // namespace detail

// One line per element, sorted: its path, then "dir" or the stream's size
// and byte sum.
inline std::vector<std::string> listTree(platform::Storage& s) {
    std::vector<std::string> out;
    detail::listTree(s, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace testing_support
