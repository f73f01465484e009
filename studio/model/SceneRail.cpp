/*
 * Drops the ordinal that begins a scene name, together with the spaces and separators behind it.
 * Both texts are first split into grapheme clusters, so matching and cutting never divide a
 * perceived character. When the rest would be empty or the ordinal is only part of a longer
 * number, the name is returned whole.
 */
#include "SceneRail.hpp"

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <vector>

namespace velbo {

namespace {

// A text's extended grapheme clusters (user-perceived characters).
std::vector<QString> characters(const QString& text) {
    std::vector<QString> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        qsizetype end = finder.position();
        if (end > start) result.push_back(text.mid(start, end - start));
        start = end;
    }
    return result;
}

char32_t firstScalar(const QString& character) {
    return character.isEmpty() ? 0 : static_cast<char32_t>(character.toUcs4().front());
}

bool isWhitespace(const QString& character) { return u_hasBinaryProperty(firstScalar(character), UCHAR_WHITE_SPACE); }

bool isSeparator(const QString& character) {
    static const QString separators = QStringLiteral("·、.．:：-_—");
    // size() counts UTF-16 units, so a separator carrying a combining mark does not qualify.
    return character.size() == 1 && separators.contains(character.front());
}

// A character with a Unicode numeric type (digits, numerals and numeric ideographs).
bool isNumber(const QString& character) {
    return u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

std::string SceneRail::displayName(const std::string& name, const std::string& ordinal) {
    auto nameCharacters = characters(QString::fromStdString(name));
    auto ordinalCharacters = characters(QString::fromStdString(ordinal));
    if (ordinalCharacters.size() > nameCharacters.size() ||
        !std::equal(ordinalCharacters.begin(), ordinalCharacters.end(), nameCharacters.begin())) {
        return name;
    }
    size_t afterOrdinal = ordinalCharacters.size();
    size_t tail = afterOrdinal;
    while (tail < nameCharacters.size() && (isWhitespace(nameCharacters[tail]) || isSeparator(nameCharacters[tail]))) {
        ++tail;
    }
    if (tail == nameCharacters.size()) return name;
    // Without a separator the match may be accidental: ordinal 1 in "10 Intro" leaves the name as
    // it is.
    if (tail == afterOrdinal) return name;
    // With ordinal 1, "1.5 Speed" stays whole because the point belongs to a number, while "1
    // 2024" becomes "2024".
    if (isNumber(nameCharacters[tail]) && !isWhitespace(nameCharacters[afterOrdinal])) return name;
    QString rest;
    for (size_t i = tail; i < nameCharacters.size(); ++i) rest += nameCharacters[i];
    return rest.toStdString();
}

} // namespace velbo
