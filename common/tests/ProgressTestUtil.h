/*
 * Helps tests watch progress output: a gmock handler records the calls made to it, and a scope
 * guard redirects std::cout into a string.
 */
#pragma once

#include <gmock/gmock.h>

#include <iostream>
#include <sstream>
#include <string>

#include "common/ProgressReporting.h"

namespace progresstest {

class MockHandler : public projectfile::ProgressHandler {
public:
    MOCK_METHOD(void, log, (const projectfile::LogEntry&), (override));
    MOCK_METHOD(void, reportStage, (projectfile::Stage, std::uint32_t, const std::string&), (override));
    MOCK_METHOD(void, reportStage, (projectfile::Stage, std::uint32_t), (override));
    MOCK_METHOD(std::string, getText, (), (override));
    MOCK_METHOD(projectfile::LogEntry, getLastLogEntry, (), (override));
};

// Collects what goes to standard output while it lives.
class CapturedOutput {
public:
    // m_buffer is declared before m_old, so it is already built when its stream buffer is handed
    // to std::cout; keep that order.
    CapturedOutput() : m_old(std::cout.rdbuf(m_buffer.rdbuf())) {}
    // Restored before m_buffer dies, else std::cout would keep a dangling buffer.
    ~CapturedOutput() { std::cout.rdbuf(m_old); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    std::string text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

}  // namespace progresstest
