#pragma once

#include <QString>

#include <exception>
#include <string>

// The suite's error: an exception that carries its message text, as shown to the
// user or written to a log. Layers that catch one build a new message from their
// bracketed tag, a sentence, a carriage return and the caught message.
class Exception : public std::exception {
public:
    explicit Exception(QString AMessage);

    const QString& message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// The message of any caught exception: ours as it is, a foreign one from what().
QString exceptionMessage(const std::exception& AError);
