#pragma once

#include <QFile>

// A file that exists only as long as this object: openUnique() creates it
// under the first free variant of its name, and the destructor removes it.
// While it lives the process holds a lock on it, so a wizard that starts
// while this one runs leaves it alone, and one that starts after this one
// was killed removes it (sweepUnheld).
class TemporaryFile : public QFile {
    Q_OBJECT
public:
    explicit TemporaryFile(const QString& name);
    ~TemporaryFile() override;

    // Tries name, name(1), ... name(8191) and creates the first that does
    // not exist, opened for reading and writing. A name taken between the
    // test and the create moves on to the next one. Starts at name(first):
    // a caller that made name(n) already need not look at the names before.
    bool openUnique(int first = 0);
    // The candidate openUnique created: 0 for name, n for name(n).
    int candidate() const { return m_candidate; }

    static constexpr int kCandidates = 8192;

    // Removes the files of this user in the folder that no process holds:
    // what wizards that were killed left. Only where the folder's file
    // system takes locks; a link or anything but a plain file stays.
    static void sweepUnheld(const QString& folder);
    // Removes every file of this kind the process holds: for an ending
    // signal, right before the process ends. Safe beside the main thread.
    static void removeLive();
    // removeLive, and the temporary of a save under way, holding every
    // later save back for good: what an ending signal runs.
    static void removeBeforeEnd();

private:
    bool m_created = false;
    int m_candidate = 0;
    int m_lock = -1;  // holds the file's lock until it is removed
};
