#pragma once

#include <QFile>

// A file that exists only as long as this object: openUnique() creates it
// under the first free variant of its name, and the destructor removes it.
class TemporaryFile : public QFile {
    Q_OBJECT
public:
    explicit TemporaryFile(const QString& name);
    ~TemporaryFile() override;

    // Tries name, name(1), ... name(8191) and creates the first that does
    // not exist, opened for reading and writing. A name taken between the
    // test and the create moves on to the next one.
    bool openUnique();

    static constexpr int kCandidates = 8192;

private:
    bool m_created = false;
};
