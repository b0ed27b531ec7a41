#pragma once

#include <cstddef>
#include <memory>
#include <string>

// A folder of the run's own for files under fixed names (a package being
// staged, what is handed to the installation service): made below the
// run's private folder (GetRunDirectory) under a name nobody else chose,
// mode 0700, and removed with all it holds on every way out. A run that
// ends without unwinding leaves it inside its run folder, which goes at
// the run's end or, for a run killed, at the next run's sweep.
class RunTempFolder {
    // Keeps the constructor to make().
    class Token {
        friend class RunTempFolder;
        Token() {}
    };

public:
    // A new folder, or none when it cannot be made; why (a message key, or
    // GetRunDirectory's text when the run has no folder) goes to the log,
    // and to *why when given.
    static std::unique_ptr<RunTempFolder> make(std::string* why = nullptr);

    explicit RunTempFolder(Token);
    ~RunTempFolder();
    RunTempFolder(const RunTempFolder&) = delete;
    RunTempFolder& operator=(const RunTempFolder&) = delete;

    // The folder, ending with '/'.
    const std::string& path() const noexcept { return m_path; }

    // Makes the file of that plain name in the folder with the bytes; the
    // name must be free (a link there is neither followed nor replaced).
    // False on any failure, which leaves no partial file.
    bool writeNewFile(const std::string& name, const void* data, std::size_t size) const;

private:
    std::string m_path;
};
