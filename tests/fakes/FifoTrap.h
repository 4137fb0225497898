#pragma once

#include <QString>

#include <chrono>
#include <functional>

// A FIFO planted where a file is expected. Opening it to read waits until a writer comes, so a
// program that opens it the ordinary way would hang. finishes() runs code that meets the FIFO on
// a thread of its own; if the code is still busy after a generous while, the trap plays the
// writer to set it free, so that the test fails instead of hanging.
class FifoTrap {
public:
    // Creates the FIFO at `path`, and its folders.
    explicit FifoTrap(QString path);

    bool isValid() const { return m_valid; }
    const QString& path() const { return m_path; }

    // Runs `work` to its end; false when it was still waiting after `patience` (for the FIFO,
    // which was then opened from the other side).
    bool finishes(const std::function<void()>& work,
                  std::chrono::milliseconds patience = std::chrono::seconds(30)) const;

private:
    QString m_path;
    bool m_valid = false;
};
