#pragma once

#include <QString>
#include <stdexcept>

namespace kpdv::db {

// A failed open or statement. The message is the server's (or the data link's)
// own text, which callers show after their "Msg.Original: " prefix.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace kpdv::db
