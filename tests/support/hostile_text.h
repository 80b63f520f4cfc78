#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace tarnvik::test {

// A text an operator could type or paste into any entry, chosen to break what
// handles it carelessly.
struct HostileText {
    const char* name;
    QString text;
    // Whether the text can be stored and shown back exactly: true for all but the
    // control characters and the half of a surrogate pair.
    bool storable;
    // Whether it fits a 30-character column.
    bool short_enough;
};

inline std::vector<HostileText> hostile_texts() {
    QString long_text;
    while (long_text.size() < 10000) long_text += QStringLiteral("Lote 7 ação ");
    long_text.truncate(10000);
    return {
        {"10,000 characters", long_text, true, false},
        {"emoji and other 4-byte characters", QStringLiteral("Maçã 🍎 𝄞 😀"), true, true},
        {"right-to-left text", QStringLiteral("\u202Eتفاح אבן"), true, true},
        {"quotes, backslashes and SQL comments", QStringLiteral("O'B \"x\" \\ \\' -- ; /* # */"), true, true},
        {"a NUL character", QStringLiteral("A") + QChar(0) + QStringLiteral("B"), false, true},
        {"a line break", QStringLiteral("A\nB"), false, true},
        {"a lone surrogate", QStringLiteral("A") + QChar(0xD83D) + QStringLiteral("B"), false, true},
    };
}

// Puts the text into the entry as a paste from the clipboard does, which, unlike
// typing, lets control characters and a lone surrogate in.
inline void paste_into(QLineEdit* entry, const QString& text) {
    ASSERT_NE(entry, nullptr);
    entry->clear();
    QGuiApplication::clipboard()->setText(text);
    entry->paste();
    ASSERT_TRUE(entry->text() == text) << "the entry took the paste as it was";
}

}  // namespace tarnvik::test
