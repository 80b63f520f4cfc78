#include "common/id_text.h"

#include <limits>
#include <string>

namespace tarnvik {

namespace {

// The typed text as a message quotes it: a control character (a NUL would end the
// message) as U+FFFD, and a long text cut short.
std::string quoted(const QString& text) {
    constexpr qsizetype MOST_SHOWN = 40;
    QString shown = text.size() > MOST_SHOWN ? text.first(MOST_SHOWN) + QChar(0x2026) : text;
    for (QChar& c : shown)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar::ReplacementCharacter;
    return std::string("'").append(shown.toStdString()).append("'");
}

}  // namespace

long long parse_id(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) throw BadId(text.isEmpty() ? "no id was typed" : "only spaces were typed");
    const BadId not_whole(quoted(text) + " is not a whole number");
    const bool signed_text = trimmed[0] == QLatin1Char('+') || trimmed[0] == QLatin1Char('-');
    const qsizetype first_digit = signed_text ? 1 : 0;
    if (first_digit == trimmed.size()) throw not_whole;
    for (qsizetype i = first_digit; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c < u'0' || c > u'9') throw not_whole;
    }
    bool fits = false;
    const long long id = trimmed.toLongLong(&fits, 10);
    if (!fits) return trimmed[0] == QLatin1Char('-') ? std::numeric_limits<long long>::min()
                                                      : std::numeric_limits<long long>::max();
    return id;
}

}  // namespace tarnvik
